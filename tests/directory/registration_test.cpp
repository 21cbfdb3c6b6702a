// Directory registration: NICK, USER, PONG, QUIT, JOIN, IRCX, NOOP and the
// unknown-command reply.

#include <gtest/gtest.h>

#include <string>

#include "tests/directory/dir_fixture.h"

namespace tarvelon {
namespace {

using testing::DirFixture;

// Drives directory clients through registration and checks both the replies and the client record
// left behind. A client with IRCVERS is welcomed at NICK; one without it needs NICK and USER, gets
// a PING and is welcomed at PONG, or is disconnected there when IRCX is off. Tables of lines cover
// the nickname rules and the forms of QUIT. Replies to a client that has no name yet fill in
// "nickname", and that stays in the record, so the order of lines within a test matters.
TEST(DirNickTest, RefusalRulesInOrder) {
  struct Refusal {
    const char* nick;
    const char* reason;
  };
  // The first matching rule decides the reason. "admin.x" breaks both the administrator rule and
  // the ban on dots, and it gets the administrator text. The server names are matched anywhere in
  // the nickname, as in "myDirSrv".
  const Refusal cases[] = {
      {"'bob", "You are not an IRC Operator"},
      {"'admin", "You are not an IRC Operator"},
      {"AdminBob", "You are not a Server Administrator"},
      {"admin.x", "You are not a Server Administrator"},
      {"sysop1", "You are not a System Operator"},
      {"HelpOp", "You are not a Help Operator"},
      {"ServicesX", "You are not a Service"},
      {"-services-x", "You are not a Service"},
      {"nickserv", "You are not a Service"},
      {"MemoServ2", "You are not a Service"},
      {"gatekeeperx", "You are not a Server"},
      {"xChatSrvx", "You are not a Server"},
      {"myDirSrv", "You are not a Server"},
      {"a*b", "You have used an invalid nickname"},
      {"a@b", "You have used an invalid nickname"},
      {"a!b", "You have used an invalid nickname"},
      {"al:ice", "You have used an invalid nickname"},
      {"a+b", "You have used an invalid nickname"},
      {"bob.smith", "You have used an invalid nickname"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.nick);
    // A new engine for each case keeps the "nickname" filled in by one reply from reaching the
    // next.
    DirFixture f([](ServerOptions& o) {
      o.ShortDir = "DirSrv";
      o.ShortChat = "ChatSrv";
    });
    f.Connect();
    EXPECT_EQ(f.Line(std::string("NICK ") + c.nick),
              std::string(":DirSrv 432 ") + c.nick + " :Erroneous nickname: " + c.reason + "\r\n");
    EXPECT_EQ(f.client().NickName, "nickname");  // only the reply's fill
  }
  // With a space after the command the name counts as given but empty, which is a 432. A bare
  // NICK, tested further down, is a 461.
  for (const char* line : {"NICK :", "NICK "}) {
    SCOPED_TRACE(line);
    DirFixture f([](ServerOptions& o) { o.ShortDir = "DirSrv"; });
    f.Connect();
    EXPECT_EQ(f.Line(line),
              ":DirSrv 432 * :Erroneous nickname: You did not specify a nickname\r\n");
  }
}

TEST(DirNickTest, AcceptedForms) {
  struct Accepted {
    const char* line;
    const char* nick;
  };
  // A leading colon or > is dropped, and after a leading colon further colons are removed too:
  // ":al:ice" becomes "alice", while "al:ice" without it is refused. "dirsrv" passes because the
  // server name DirSrv is matched with its case.
  const Accepted cases[] = {
      {"nick Alice", "Alice"},   {"NICK :alice", "alice"}, {"NICK >alice", "alice"},
      {"NICK :al:ice", "alice"}, {"NICK :>bob", "bob"},    {"NICK dirsrv", "dirsrv"},
      {"NICK $$SERVER$$", "$$SERVER$$"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.line);
    DirFixture f([](ServerOptions& o) { o.ShortDir = "DirSrv"; });
    f.Connect();
    EXPECT_EQ(f.Line(c.line), "");  // no welcome for a client without IRCVERS
    EXPECT_EQ(f.client().NickName, c.nick);
  }
  DirFixture f;
  f.Connect();
  EXPECT_EQ(f.Line("NICK"), ":dir.test 461 nickname NICK :Not enough parameters\r\n");
}

TEST(DirNickTest, DuplicatesAllowedAndMsnClientsWelcomedEveryTime) {
  DirFixture f;
  f.Connect(1);
  f.Connect(2);
  f.Line("NICK alice", 1);
  f.Line("NICK alice", 2);
  EXPECT_EQ(f.client(1).NickName, "alice");
  EXPECT_EQ(f.client(2).NickName, "alice");

  // From here on slot 1 counts as an MSN client, so each NICK brings a full welcome, even when it
  // only changes the name.
  f.Line("IRCVERS IRC7 MSN-OCX!8", 1);
  std::string first = f.Line("NICK bob", 1);
  EXPECT_TRUE(first.starts_with(":dir.test 001 bob :Welcome to the ")) << first;
  EXPECT_TRUE(first.ends_with("376 bob :End of /MOTD command\r\n"));
  std::string second = f.Line("NICK carol", 1);
  EXPECT_TRUE(second.starts_with(":dir.test 001 carol :Welcome to the ")) << second;
}

TEST(DirUserTest, StoresTextsAndPingsOnlyWithANickname) {
  DirFixture f;
  f.Connect();
  EXPECT_EQ(f.Line("USER a b c"), ":dir.test 461 nickname USER :Not enough parameters\r\n");
  // The 461 above has just named the client "nickname". Without clearing that, USER would send a
  // PING and the case of no nickname would go untested.
  f.client().NickName.clear();
  // The texts are stored even though no PING follows. The quotes round the server and the colon
  // before the full name are dropped.
  EXPECT_EQ(f.Line("USER id \"mail.example\" x :Full Name"), "");
  EXPECT_EQ(f.client().UEmailID, "id");
  EXPECT_EQ(f.client().UEmailServer, "mail.example");
  EXPECT_EQ(f.client().UFullName, "Full Name");
  f.Line("NICK alice");
  std::string ping = f.Line("USER id2 host x :Name");
  EXPECT_TRUE(ping.starts_with("PING :")) << ping;
  EXPECT_TRUE(ping.ends_with("\r\n"));
  // The digits start at 6, after "PING :", and the first other character must be the CR. For "PING
  // :123\r\n" that is position 9 of a text of 11.
  EXPECT_EQ(ping.find_first_not_of("0123456789", 6), ping.size() - 2);
  EXPECT_EQ(f.client().UEmailID, "id2");

  // A client named "nickname" by an earlier reply is pinged as well.
  f.Connect(2);
  f.Line("VERSION", 2);
  EXPECT_TRUE(f.Line("USER a b c :d", 2).starts_with("PING :"));
}

TEST(DirPongTest, RegistersAPlainIrcClientOnce) {
  DirFixture f;
  f.Connect();
  // An early PONG is ignored and does not use up the one that counts, as the welcome below shows.
  EXPECT_EQ(f.Line("PONG :1"), "");  // no USER and NICK yet
  f.Line("NICK alice");
  f.Line("USER id host x :Name");
  std::string welcome = f.Line("PONG :1");
  EXPECT_TRUE(welcome.starts_with(":dir.test 001 alice :Welcome to the ")) << welcome;
  EXPECT_EQ(f.client().IRCVers, kIRCX);
  EXPECT_TRUE(f.client().DisablePong);
  EXPECT_EQ(f.client().Ident, testing::LoopbackIdent());
  EXPECT_NE(f.DebugLog().find("IRC User Detected, procceding with MOTD"), std::string::npos);
  // DisablePong is set by now, so a further PONG brings no second welcome.
  EXPECT_EQ(f.Line("PONG :2"), "");
}

TEST(DirPongTest, WithoutIrcxTheClientIsDisconnected) {
  DirFixture f([](ServerOptions& o) { o.EnableIRCX = false; });
  f.Connect();
  f.Line("NICK alice");
  f.Line("USER id host x :Name");
  EXPECT_EQ(f.Line("PONG :1"),
            "ERROR :Closing Link: You are connecting via unauthorized means.\r\n");
  EXPECT_TRUE(f.transport().WasClosed(Side::Directory, 1));
  EXPECT_FALSE(f.client().InUse);
  // The alert still carries the nickname although the slot has been released.
  EXPECT_NE(f.AlertLog().find("alice has been disconnected for using the IRCX protocol."),
            std::string::npos);
}

TEST(DirQuitTest, ThreeForms) {
  struct QuitCase {
    const char* line;
    const char* ending;
  };
  // After a colon the whole rest of the line is the reason; without one it is the first word only,
  // so "bye now" gives "bye".
  const QuitCase cases[] = {
      {"QUIT", "] (Quit)\r\n"},
      {"QUIT :gone home", "] (Quit: gone home)\r\n"},
      {"QUIT bye now", "] (Quit: bye)\r\n"},
  };
  for (const QuitCase& c : cases) {
    SCOPED_TRACE(c.line);
    DirFixture f;
    f.Connect();
    f.Line("NICK alice");
    EXPECT_EQ(f.Line(c.line), std::string("ERROR :Closing Link: alice[127.0.0.1") + c.ending);
    EXPECT_TRUE(f.transport().WasClosed(Side::Directory, 1));
    EXPECT_FALSE(f.client().InUse);
    EXPECT_EQ(f.client().NickName, "");
  }
}

// A line that releases the slot says so, and the rest of its arrival is not
// handled for the free slot.
TEST(DirQuitTest, ReleasingLinesEndTheArrival) {
  for (const char* releasing : {"QUIT", "PONG :1"}) {
    SCOPED_TRACE(releasing);
    // Turning IRCX off makes PONG a releasing line like QUIT; with it on, the client would be
    // welcomed and keep its slot.
    DirFixture f([](ServerOptions& o) { o.EnableIRCX = false; });
    f.Connect();
    DirectoryServer& directory = f.rec().engine->directory();
    EXPECT_EQ(directory.HandleDirectoryLine("NICK alice", 1), LineOutcome::SlotKept);
    EXPECT_EQ(directory.HandleDirectoryLine("USER id host x :Name", 1), LineOutcome::SlotKept);
    // Both lines come in one read and go through OnArrival, which splits them. If the second were
    // still handled, the freed record would be named "ghost" and the empty NickName check would
    // fail.
    const std::string read = std::string(releasing) + "\r\nNICK ghost\r\n";
    f.server().OnArrival(Side::Directory, 1, read, read.size());
    EXPECT_TRUE(f.transport().WasClosed(Side::Directory, 1));
    EXPECT_FALSE(f.client().InUse);
    EXPECT_EQ(f.client().NickName, "");
  }
}

TEST(DirCommandTest, JoinIrcxNoopAndUnknown) {
  DirFixture f;
  f.Connect();
  f.server().st.ServerIP = "198.51.100.20";
  const std::string joinNotice =
      ":dir.test NOTICE nickname :*** This is the directory server, you may only query room and "
      "user information here. If you would like to chat, connect to 198.51.100.20:6668, as this "
      "is the chat server. Type /commands for a list of directory server commands.\r\n";
  EXPECT_EQ(f.Line("JOIN #room"), joinNotice);
  EXPECT_EQ(f.Line("JOIN"), joinNotice);
  EXPECT_EQ(f.Line("IRCX"), ":dir.test 800 * 1 0 GateKeeper,NTLM,ANON 512 *\r\n");
  EXPECT_EQ(f.Line("NOOP"), "");
  EXPECT_EQ(f.Line(""), "");
  EXPECT_EQ(f.Line("PING x"), ":dir.test 421 nickname PING :Unknown command\r\n");
  // Unknown commands are echoed as typed. The reply to "finds" shows that known ones are found in
  // lower case too.
  EXPECT_EQ(f.Line("list"), ":dir.test 421 nickname list :Unknown command\r\n");
  EXPECT_EQ(f.Line("finds #a"), ":dir.test 702 nickname :Channel not found\r\n");
}

}  // namespace
}  // namespace tarvelon
