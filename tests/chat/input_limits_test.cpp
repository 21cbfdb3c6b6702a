// The input policy over real sockets: the registration timeout whatever a
// client sends before it registers, the length limits of names and texts,
// and names made of visible characters only.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/chat/live_clients.h"

namespace tarvelon::testing {
namespace {

using namespace std::chrono_literals;

// The lines up to the first that holds one of `needles` (that one last);
// every line read when none came.
std::vector<std::string> LinesUntilAny(LineClient& client, const std::vector<std::string>& needles,
                                       std::chrono::milliseconds timeout = 5s) {
  std::vector<std::string> lines;
  while (std::optional<std::string> line = client.ReadLine(timeout)) {
    lines.push_back(*line);
    for (const std::string& needle : needles) {
      if (line->find(needle) != std::string::npos) return lines;
    }
  }
  return lines;
}

// The answer an MSN chat control gets for its nickname: the 432 or 433
// line, or the short welcome's 001.
std::string MsnNickAnswer(LineClient& client, const std::string& nick) {
  client.Send("IRCVERS IRC7 MSN-OCX!9.02.0310.2401\r\nNICK " + nick + "\r\n");
  std::vector<std::string> lines = LinesUntilAny(client, {" 432 ", " 433 ", " 001 "});
  return lines.empty() ? "" : lines.back();
}

// A directory client of each form of CREATE (IRCX and the MSN control's).
struct DirectoryMakers {
  explicit DirectoryMakers(LiveEngine& engine) : ircx(engine.dirPort()), msn(engine.dirPort()) {
    ircx.Send("IRCVERS IRCX mIRC!6.1\r\nNICK maker\r\n");
    msn.Send("IRCVERS IRC7 MSN-OCX!8\r\nNICK msnmaker\r\n");
  }
  // A name no room may have: both CREATEs refuse it, FINDS does not find it.
  void ExpectRefused(const std::string& name) {
    ircx.Send("CREATE " + name + " GN key\r\n");
    EXPECT_NE(LineWith(ircx, " 706 maker :Channel name is not valid"), "");
    msn.Send("CREATE GN " + name + " topic nt 0 0 0 key\r\n");
    EXPECT_NE(LineWith(msn, " 706 msnmaker :Channel name is not valid"), "");
    ircx.Send("FINDS " + name + "\r\n");
    EXPECT_NE(LineWith(ircx, " 702 maker :Channel not found"), "");
  }
  LineClient ircx, msn;
};

bool Refused432(const std::string& answer) { return answer.find(" 432 ") != std::string::npos; }
bool Welcomed(const std::string& answer) { return answer.find(" 001 ") != std::string::npos; }

// --- Registration timeout -----------------------------------------------------------

// Each of these leaves a connection unregistered, and each draws a reply
// (which used to fill the nickname's placeholder and stop the clock).
TEST(RegistrationTimeout, EveryUnfinishedRegistrationIsClosedWhateverItSent) {
  LiveEngine engine;
  Configure(engine, [](ExtendedSettings& x) { x.registrationTimeout = 1; });
  LineClient holder(engine.chatPort());
  RegisterMsn(holder, "IRC7", "taken");

  struct Case {
    const char* what;
    std::string lines;
  };
  const Case cases[] = {
      {"IRCVERS and AUTH",
       "IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"},
      {"IRCX", "IRCX\r\n"},
      {"a refused nickname (432)", "NICK Admin1\r\n"},
      {"a nickname in use (433)", "NICK taken\r\n"},
      {"NICK and USER without PONG", "NICK waiting\r\nUSER waiting 0 * :Real\r\n"},
      {"a command before the nickname", "CAP LS 302\r\nVERSION\r\n"},
  };
  std::vector<std::unique_ptr<LineClient>> clients;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<LineClient>(engine.chatPort()));
    clients.back()->Send(c.lines);
  }
  LineClient plain(engine.chatPort());
  RegisterIrc(plain, "plain");

  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::vector<std::string> lines = LinesUntilAny(*clients[i], {"Registration timed out"}, 4s);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("ERROR :Closing Link: "), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("[127.0.0.1]: Registration timed out"), std::string::npos);
    EXPECT_TRUE(clients[i]->WaitClosed());
  }
  // Registered clients of both kinds stay.
  for (LineClient* stays : {&holder, &plain}) {
    stays->Send("VERSION\r\n");
    EXPECT_NE(LineWith(*stays, " 351 "), "");
  }
}

// The first nickname of an IRCX client is no change from the "*" its
// earlier replies showed; a later change outside a room is confirmed with
// the real previous nickname.
TEST(RegistrationTimeout, AFirstNicknameIsNoChangeFromThePlaceholder) {
  LiveEngine engine;
  LineClient client(engine.chatPort());
  client.Send("IRCVERS IRCX mIRC!6.1\r\nNICK alice\r\nUSER alice 0 * :Real\r\n");
  std::vector<std::string> first = LinesUntilAny(client, {"PING :"});
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back().find("PING :"), 0u);
  for (const std::string& line : first) {
    EXPECT_EQ(line.find(" NICK "), std::string::npos) << line;
  }
  client.Send("NICK alice2\r\n");
  std::string change = LineWith(client, " NICK :alice2");
  EXPECT_EQ(change.find(":alice!"), 0u) << change;
}

// --- Lengths ------------------------------------------------------------------------

TEST(InputLimits, NamesBeyondTheirLengthAreRefusedAtTheLimitTheyAreTaken) {
  LiveEngine engine;
  AddGeneralCategory(engine);
  const std::string nick24(24, 'n');
  const std::string room200 = "%#" + std::string(198, 'r');
  {
    LineClient atLimit(engine.chatPort()), over(engine.chatPort());
    EXPECT_TRUE(Welcomed(MsnNickAnswer(atLimit, nick24)));
    EXPECT_TRUE(Refused432(MsnNickAnswer(over, nick24 + "n")));
    LineClient dirOver(engine.dirPort());
    dirOver.Send("NICK " + nick24 + "d\r\n");
    EXPECT_TRUE(LineWith(dirOver, " 432 ").ends_with(
        " 432 " + nick24 + "d :Erroneous nickname: You have used an invalid nickname"));
  }

  // The directory's two forms of CREATE and FINDS, and a plain client's JOIN.
  DirectoryMakers directory(engine);
  directory.ExpectRefused(room200 + "x");
  directory.ircx.Send("CREATE " + room200 + " GN key\r\n");
  EXPECT_NE(LineWith(directory.ircx, "has been created"), "");
  directory.ircx.Send("FINDS " + room200 + "\r\n");
  EXPECT_NE(LineWith(directory.ircx, " 613 maker :"), "");

  LineClient plain(engine.chatPort());
  RegisterIrc(plain, "plain");
  plain.Send("JOIN #" + std::string(200, 'j') + "\r\n");
  EXPECT_NE(LineWith(plain, " 403 plain #"), "");
  plain.Send("JOIN #" + std::string(199, 'j') + "\r\n");
  EXPECT_NE(LineWith(plain, " 366 plain "), "");
  EXPECT_EQ(engine.Call([&] { return engine.server().CountRooms(); }), 2);
}

// QUIT, AWAY, the real name and a topic keep their first 255 bytes; the
// room, WHOIS and LIST show the cut text.
TEST(InputLimits, LongTextsAreCutToTheirLimit) {
  LiveEngine engine;
  AddGeneralCategory(engine);
  const std::string text(300, 't');
  const std::string kept(255, 't');
  LineClient directory(engine.dirPort());
  directory.Send("IRCVERS IRC7 MSN-OCX!8\r\nNICK maker\r\nCREATE GN %#Texts " + text +
                 " nt 0 0 0 key\r\n");
  ASSERT_NE(LineWith(directory, " 613 "), "");

  LineClient leaver(engine.chatPort()), reader(engine.chatPort());
  leaver.Send("NICK leaver\r\nUSER leaver 0 * :" + text + "\r\n");
  std::string ping = LineWith(leaver, "PING :");
  ASSERT_NE(ping, "");
  leaver.Send("PONG " + ping.substr(5) + "\r\n");
  ASSERT_NE(LineWith(leaver, " 376 leaver "), "");
  RegisterIrc(reader, "reader");
  for (LineClient* member : {&leaver, &reader}) {
    member->Send("JOIN %#Texts\r\n");
    ASSERT_NE(LineWith(*member, " 366 "), "");
  }

  reader.Send("LIST\r\n");
  EXPECT_TRUE(LineWith(reader, " 322 ").ends_with(" 322 reader %#Texts 2 :" + kept));
  leaver.Send("AWAY :" + text + "\r\nWHOIS leaver\r\n");
  EXPECT_TRUE(LineWith(leaver, " 311 ").ends_with(" * :" + kept));
  EXPECT_TRUE(LineWith(leaver, " 301 ").ends_with(" 301 leaver leaver :" + kept));

  leaver.Send("QUIT :" + text + "\r\n");
  EXPECT_TRUE(LineWith(leaver, "ERROR").ends_with("] (Quit: " + kept + ")"));
  std::string quit = LineWith(reader, " QUIT ");
  EXPECT_TRUE(quit.starts_with(":leaver!")) << quit;
  EXPECT_TRUE(quit.ends_with(" QUIT :" + kept)) << quit;
}

// --- Visible characters -------------------------------------------------------------

// Nicknames with a control byte, an unassigned or an invisible byte are
// refused on both ports; Windows-1252 letters are taken. The strict dialect
// keeps the limits.
TEST(InputLimits, NicknamesOfVisibleCharactersOnly) {
  LiveEngine engine;
  Configure(engine, [](ExtendedSettings& x) { x.strictDialect = true; });
  LineClient bob(engine.chatPort()), reader(engine.chatPort());
  RegisterMsn(bob, "IRC7", "bob");
  CreateRoomOnDirectory(engine, "%#Visible");
  RegisterIrc(reader, "reader");
  reader.Send("JOIN %#Visible\r\n");
  ASSERT_NE(LineWith(reader, " 366 "), "");

  struct Case {
    std::string nick;
    bool taken;
  };
  const Case cases[] = {
      {std::string("bob\0", 4), false},   // beside the connected bob
      {"\x01" "ctcp", false},
      {"bell\x07", false},
      {"x\x1b[31mred", false},
      {"del\x7f", false},
      {"osc\x9d", false},                 // unassigned, C1 in UTF-8
      {"nb\xa0sp", false},
      {"soft\xadhy", false},
      {"J\xf6rg", true},                  // Windows-1252 letters stay
      {"\x80uro\x9c\xdf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nick);
    LineClient chat(engine.chatPort());
    const std::string answer = MsnNickAnswer(chat, c.nick);
    EXPECT_EQ(Welcomed(answer), c.taken) << answer;
    EXPECT_EQ(Refused432(answer), !c.taken) << answer;
    if (c.taken) {
      chat.Send("JOIN %#Visible\r\n");
      EXPECT_NE(LineWith(reader, " JOIN "), "");
    }
    LineClient dir(engine.dirPort());
    dir.Send("NICK " + c.nick + "\r\nVERSION\r\n");
    bool dirRefused = false;
    for (const std::string& line : dir.ReadUntil(" 351 ")) {
      dirRefused = dirRefused || line.find(" 432 ") != std::string::npos;
    }
    EXPECT_EQ(dirRefused, !c.taken);
  }
  // Nothing with a control byte reached the room.
  reader.Send("VERSION\r\n");
  for (const std::string& line : reader.ReadUntil(" 351 ")) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  EXPECT_EQ(engine.Call([&] { return engine.server().FindChatClient(std::string("bob\0", 4)); }),
            0);
}

// Room names with a control byte are refused where a room is made and not
// found where one is looked for: "#room\0" is never a second "#room".
TEST(InputLimits, RoomNamesOfVisibleCharactersOnly) {
  LiveEngine engine;
  CreateRoomOnDirectory(engine, "%#room");
  DirectoryMakers directory(engine);
  for (const std::string& name :
       {std::string("%#room\0", 7), std::string("%#ro\x1bom"), std::string("%#room\x07"),
        std::string("%#r\x9dm")}) {
    SCOPED_TRACE(name);
    directory.ExpectRefused(name);
  }
  directory.ircx.Send("CREATE %#Caf\xe9 GN key\r\n");
  EXPECT_NE(LineWith(directory.ircx, "has been created"), "");

  LineClient plain(engine.chatPort()), other(engine.chatPort());
  RegisterIrc(plain, "plain");
  RegisterIrc(other, "other");
  plain.Send("JOIN #room\r\n");
  EXPECT_NE(LineWith(plain, " 366 plain "), "");
  other.Send(std::string("JOIN #room\0\r\n", 13));
  EXPECT_NE(LineWith(other, " 403 other #room"), "");
  other.Send("CREATE #ro\x1bom GN key\r\n");
  EXPECT_NE(LineWith(other, " 706 other "), "");
  EXPECT_EQ(engine.Call([&] { return engine.server().CountRooms(); }), 3);
}

}  // namespace
}  // namespace tarvelon::testing
