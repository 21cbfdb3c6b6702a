// The scripted MSN client of tools/ walks the whole MSN path (GateKeeper on
// both servers, FINDS and CREATE, JOIN in IRC5, IRC7 and IRC8, WHISPER, CTCP
// VERSION) against the live engine.

#include <gtest/gtest.h>

#include "tests/clients/client_harness.h"

namespace tarvelon::testing {
namespace {

struct MsnRun {
  const char* name;
  bool versionReplies;     // the server answers CTCP VERSION for MSN clients
  bool roomExists;         // FINDS finds it, so no CREATE
};

class MsnClient : public ::testing::TestWithParam<MsnRun> {};

TEST_P(MsnClient, WalksTheFullPathOnBothServers) {
  if (!HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  const MsnRun& run = GetParam();
  LiveEngine engine([&](ServerOptions& o) { o.VersionReplies = run.versionReplies; });
  AddGeneralCategory(engine);
  if (run.roomExists) {
    ASSERT_TRUE(CreateRoomOnDirectory(engine, "%#Demo"));
  }

  TempDir out;
  std::vector<std::string> args = {"/usr/bin/python3", std::string(TARVELON_TOOLS_DIR) +
                                   "/msn_client.py", "--dir-port",
                                   std::to_string(engine.dirPort()), "--chat-port",
                                   std::to_string(engine.chatPort()), "--room", "%#Demo"};
  if (!run.versionReplies) args.push_back("--relayed-version");
  EXPECT_EQ(RunCommand(args, out.File("exchange.txt"), 30s), 0) << out.Read("exchange.txt");

  const std::string exchange = out.Read("exchange.txt");
  EXPECT_NE(exchange.find("OK: the MSN path works on both servers"), std::string::npos);
  EXPECT_EQ(exchange.find("-> CREATE ") != std::string::npos, !run.roomExists) << exchange;
  if (!run.roomExists) {
    EXPECT_NE(engine.Alerts().find("maker (127.0.0.1) created room %#Demo"), std::string::npos);
  }
  // The owner key went over the wire but never into the trace.
  EXPECT_EQ(engine.Debug().find("demokey"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runs, MsnClient,
                         ::testing::Values(MsnRun{"CreatesTheRoom", true, false},
                                           MsnRun{"FindsTheRoom", true, true},
                                           MsnRun{"VersionRelayed", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain IRC client registered on the chat port.
bool RegisterPlainClient(LineClient& client, const std::string& nick) {
  client.Send("NICK " + nick + "\r\nUSER " + nick + " 0 * :Plain\r\n");
  std::string ping = LineWith(client, "PING :");
  if (ping.empty()) return false;
  client.Send("PONG " + ping.substr(5) + "\r\n");
  return !LineWith(client, " 376 " + nick + " ").empty();
}

bool RoomExists(LiveEngine& engine, const std::string& name) {
  return engine.Call([&] { return engine.server().FindRoom(name) != 0; });
}

// A room a plain client made on the chat port, with CREATE or with JOIN, is
// found by the MSN client's FINDS and joined in all three MSN dialects; it is
// freed when its last member has left.
TEST(MsnClientOnAChatPortRoom, FindsAndJoinsItThenItIsFreed) {
  if (!HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  struct Case {
    const char* room;
    const char* make;  // the plain client's line
  };
  const Case cases[] = {{"%#Made", "CREATE %#Made GN plainkey"}, {"#Joined", "JOIN #Joined"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    LiveEngine engine;
    AddGeneralCategory(engine);
    LineClient plain(engine.chatPort());
    ASSERT_TRUE(RegisterPlainClient(plain, "plain"));
    plain.Send(std::string(c.make) + "\r\n");
    ASSERT_NE(LineWith(plain, c.room), "");
    ASSERT_TRUE(RoomExists(engine, c.room));

    TempDir out;
    EXPECT_EQ(RunCommand({"/usr/bin/python3", std::string(TARVELON_TOOLS_DIR) + "/msn_client.py",
                          "--dir-port", std::to_string(engine.dirPort()), "--chat-port",
                          std::to_string(engine.chatPort()), "--room", c.room},
                         out.File("exchange.txt"), 30s),
              0)
        << out.Read("exchange.txt");
    const std::string exchange = out.Read("exchange.txt");
    EXPECT_EQ(exchange.find("-> CREATE "), std::string::npos) << exchange;
    EXPECT_NE(exchange.find(" 613 "), std::string::npos) << exchange;

    // The maker of a JOIN room is still in it; a CREATE room was left empty.
    const bool makerInside = std::string(c.make).starts_with("JOIN");
    EXPECT_EQ(RoomExists(engine, c.room), makerInside);
    plain.Send("QUIT :done\r\n");
    EXPECT_NE(LineWith(plain, "ERROR :Closing Link"), "");
    EXPECT_TRUE(WaitFor([&] { return !RoomExists(engine, c.room); }, 5s));
  }
}

// The client reports a refused step and exits non-zero instead of hanging.
TEST(MsnClientFailure, UnknownCategoryFailsWithTheServersAnswer) {
  if (!HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  LiveEngine engine;
  TempDir out;
  int code = RunCommand({"/usr/bin/python3", std::string(TARVELON_TOOLS_DIR) + "/msn_client.py",
                         "--dir-port", std::to_string(engine.dirPort()), "--category", "ZZ",
                         "--quiet"},
                        out.File("exchange.txt"), 30s);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.Read("exchange.txt").find("CREATE was refused: "), std::string::npos)
      << out.Read("exchange.txt");
  EXPECT_NE(out.Read("exchange.txt").find(" 701 "), std::string::npos);
}

}  // namespace
}  // namespace tarvelon::testing
