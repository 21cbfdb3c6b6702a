// The logs under faults: a full disk under debug.log, logs rotated by
// rename while the server runs, secrets kept out of the trace and the logs'
// modes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::LiveEngine;
using testing::WaitFor;

// A plain IRC client registers and gets its welcome.
bool RegistersAndIsWelcomed(LiveEngine& live, const std::string& nick) {
  LineClient client(live.chatPort());
  if (!client.connected()) return false;
  client.Send("NICK " + nick + "\r\nUSER " + nick + " host server :Real Name\r\nPONG :1\r\n");
  auto lines = client.ReadUntil(" 001 ", 5s);
  return !lines.empty() && lines.back().find(" 001 ") != std::string::npos;
}

TEST(LogFaults, DebugLogOnAFullDiskKeepsTheServerServingAndAlertsFlowing) {
  LiveEngine live;
  live.Debug();  // the start-up trace is written out
  const std::string debug = live.dir().File("debug.log");
  ASSERT_EQ(std::remove(debug.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/full", debug.c_str()), 0);

  EXPECT_TRUE(RegistersAndIsWelcomed(live, "alice"));
  EXPECT_TRUE(RegistersAndIsWelcomed(live, "bob"));
  // Every write to /dev/full fails; nothing may throw or stop. (Reading the
  // link would read zeros for ever, so only the flush is asked for.)
  live.Call([&] { live.server().logs().FlushDebug(); });
  EXPECT_TRUE(WaitFor([&] {
    std::string alerts = live.Alerts();
    size_t first = alerts.find("[Chat Server]");
    return first != std::string::npos && alerts.find("[Chat Server]", first + 1) != std::string::npos;
  }));
  EXPECT_TRUE(std::filesystem::is_symlink(debug));
}

TEST(LogFaults, ALogRotatedByRenameGetsItsNextLineInANewFileAtTheOldPath) {
  LiveEngine live;
  EXPECT_TRUE(RegistersAndIsWelcomed(live, "alice"));
  ASSERT_TRUE(WaitFor([&] { return live.Alerts().find("[Chat Server]") != std::string::npos; }));
  live.Debug();
  const auto& dir = live.dir();
  for (const char* log : {"alerts.log", "debug.log"}) {
    ASSERT_EQ(std::rename(dir.File(log).c_str(), dir.File(std::string(log) + ".1").c_str()), 0);
  }

  EXPECT_TRUE(RegistersAndIsWelcomed(live, "bob"));
  EXPECT_TRUE(WaitFor([&] { return live.Alerts().find("[Chat Server]") != std::string::npos; }));
  std::string debug = live.Debug();
  EXPECT_NE(debug.find("NICK bob"), std::string::npos);
  EXPECT_EQ(debug.find("NICK alice"), std::string::npos);
  // The rotated files keep what was written before, and nothing after.
  EXPECT_NE(dir.Read("debug.log.1").find("NICK alice"), std::string::npos);
  EXPECT_EQ(dir.Read("debug.log.1").find("NICK bob"), std::string::npos);
  EXPECT_EQ(dir.Read("alerts.log.1").find("Client disconnecting"),
            dir.Read("alerts.log.1").rfind("Client disconnecting"));
}

// Every spelling of a line that carries a secret, sent by a registered chat
// client and by a directory client over real sockets: the trace shows none
// of the secrets (each case has its own), also not in the replies that echo
// a command word. The "why" column says what read it wrongly before.
TEST(LogFaults, NoSpellingOfASecretLineReachesTheDebugLog) {
  struct Case {
    const char* line;
    const char* secret;
    const char* why;
  };
  const Case cases[] = {
      {"OPER alice Secret01", "Secret01", "the plain form"},
      {":me OPER alice Secret02", "Secret02", "a prefix"},
      {" OPER alice Secret03", "Secret03", "a leading space"},
      {"OPER\talice\tSecret04", "Secret04", "tabs between words (and the 421 echo)"},
      {"\toper alice Secret05", "Secret05", "a leading tab, lower case"},
      {"OPER  Secret06", "Secret06", "an empty user name: the password is word 2"},
      {"OP\x16" "ER alice Secret07", "Secret07", "byte 22, removed before the interpreter"},
      {"OPER\r alice Secret08", "Secret08", "a CR, removed before the interpreter"},
      {"PASS Secret09", "Secret09", "PASS"},
      {":srv pass :Secret10", "Secret10", "PASS with a prefix"},
      {"PASS\tSecret11", "Secret11", "PASS with a tab (and the 421 echo)"},
      {"AUTH GateKeeper S :Secret12", "Secret12", "a GateKeeper answer"},
      {"AUTH NTLM S :Secret13", "Secret13", "an NTLM answer"},
      {"AUTH GateKeeperPassport S :Secret14", "Secret14", "a Passport ticket"},
      {"auth GateKeeper\tS :Secret15", "Secret15", "AUTH with a tab"},
      {"JOIN #room Secret16", "Secret16", "a room key"},
  };
  LiveEngine live;
  live.Call([&] {
    ExtendedSettings settings = live.server().extended();
    settings.floodRate = 0;  // every line handled at once
    live.server().SetExtendedSettings(settings);
  });
  LineClient chat(live.chatPort());
  LineClient dir(live.dirPort());
  ASSERT_TRUE(chat.connected() && dir.connected());
  chat.Send("NICK alice\r\nUSER alice host server :Real Name\r\nPONG :1\r\n");
  ASSERT_FALSE(chat.ReadUntil(" 001 ", 5s).empty());
  dir.Send("NICK dora\r\n");
  std::string lines;
  for (const Case& c : cases) lines += std::string(c.line) + "\r\n";
  chat.Send(lines + "CHATDONE\r\n");
  dir.Send(lines + "DIRDONE\r\n");
  ASSERT_FALSE(chat.ReadUntil("CHATDONE", 5s).empty());
  ASSERT_FALSE(dir.ReadUntil("DIRDONE", 5s).empty());

  std::string debug;
  ASSERT_TRUE(WaitFor([&] {
    debug = live.Debug();
    return debug.find("CHATDONE :Unknown") != std::string::npos &&
           debug.find("DIRDONE :Unknown") != std::string::npos;
  }));
  for (const Case& c : cases) {
    EXPECT_EQ(debug.find(c.secret), std::string::npos) << c.why << ": " << c.line;
  }
  // What may be shown still is: the user name, the package and sequence.
  EXPECT_NE(debug.find("OPER alice"), std::string::npos);
  EXPECT_NE(debug.find("AUTH GateKeeperPassport S"), std::string::npos);
}

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(LogFaults, LogsAreReadableByTheServersUserOnlyAndAnOlderLooseFileIsTightened) {
  LiveEngine live;
  EXPECT_TRUE(RegistersAndIsWelcomed(live, "alice"));
  ASSERT_TRUE(WaitFor([&] { return live.Alerts().find("[Chat Server]") != std::string::npos; }));
  live.Debug();
  const auto& dir = live.dir();
  EXPECT_EQ(ModeOf(dir.File("alerts.log")), 0600u);
  EXPECT_EQ(ModeOf(dir.File("debug.log")), 0600u);

  // A file an older version left at 0644, found again after a rotation.
  for (const char* log : {"alerts.log", "debug.log"}) {
    ASSERT_EQ(std::rename(dir.File(log).c_str(), dir.File(std::string(log) + ".1").c_str()), 0);
    dir.Write(log, "");
    ASSERT_EQ(::chmod(dir.File(log).c_str(), 0644), 0);
  }
  EXPECT_TRUE(RegistersAndIsWelcomed(live, "bob"));
  ASSERT_TRUE(WaitFor([&] { return live.Alerts().find("[Chat Server]") != std::string::npos; }));
  EXPECT_NE(live.Debug().find("NICK bob"), std::string::npos);
  EXPECT_EQ(ModeOf(dir.File("alerts.log")), 0600u);
  EXPECT_EQ(ModeOf(dir.File("debug.log")), 0600u);
}

}  // namespace
}  // namespace tarvelon
