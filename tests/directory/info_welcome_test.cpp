// Welcome and help blocks, the information commands and OPER, and both
// client paths end to end over loopback sockets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/version.h"
#include "tests/directory/dir_fixture.h"

namespace tarvelon {
namespace {

using testing::DirFixture;
using testing::LineClient;
using testing::LiveEngine;
using testing::LoopbackIdent;
using testing::SplitKeepingEnds;

// Checks the exact text the directory server sends for its welcome, help, information and OPER
// commands. The DirFixture tests feed one line at a time and compare what was sent for it, with
// names, times and addresses fixed where a reply shows them. HelpBlock and FullWelcomeHead build
// the long expected texts, and RegisterPlainClient takes a client through NICK, USER and PONG to
// reach them. The LiveEngine tests use loopback sockets, where replies arrive as a stream and must
// be read in order.
const std::string kVersion = VersionString;

// Keeps its own copy of each message: emplace_back builds a std::string from the view, so the test
// can read it after the caller's buffer has gone.
class RecordingServices : public ServicesHooks {
 public:
  void SendToServices(std::string_view message) override { messages.emplace_back(message); }
  std::vector<std::string> messages;
};

// A client that has sent IRCVERS is welcomed as soon as its NICK is accepted, without USER or
// PONG. The lines end in a bare LF and only the last one in CR LF.
TEST(DirWelcomeTest, ShortWelcomeLineByLine) {
  DirFixture f([](ServerOptions& o) { o.LongName = "Test Net"; });
  f.Connect();
  f.server().st.StartupTime = "T0";
  f.Line("IRCVERS IRC5 MSN-OCX!7");
  EXPECT_EQ(f.Line("NICK alice"),
            ":dir.test 001 alice :Welcome to the Test Net, alice\n"
            ":dir.test 002 alice :Your host is dir.test, running version " + kVersion + "\n"
            ":dir.test 003 alice :This server was created T0\n"
            ":dir.test 004 alice :dir.test " + kVersion + " -adghmpswx\n"
            ":dir.test 375 alice :- dir.test Message of the Day -\n"
            ":dir.test 372 alice :-\n"
            ":dir.test 372 alice :- ** Welcome to Test Net **\n"
            ":dir.test 372 alice :-\n"
            ":dir.test 376 alice :End of /MOTD command\r\n");
}

// COMMANDS and a plain client's welcome share this text. It contains the name Test Net, so the
// calling test must set LongName to that.
std::string HelpBlock(const std::string& nick) {
  const std::string n = ":dir.test NOTICE " + nick + " :";
  return n + "\x02Test Net Directory Server Commands:\x02\n" +
         n + "LIST - Lists the room names, topics, and modes\n" +
         n + "VERSION - Shows the version the directory server is running\n" +
         n + "OPER <user> <pass> - If you are an operator, you can access advanced commands\n" +
         n + "FINDU <nick> - Locates a user on the network\n" +
         n + "CREATE <name> <category> <key> - Creates a room on the network (\x02NOTE: THE "
             "SYNTAX HAS CHANGED\x02).\n" +
         n + "LISTCATS - Lists all categories that you can create channels in\n" +
         n + "FINDS <room> - Returns the IP address of a room on the network\n" +
         n + "INFO - Returns various info about you\n" +
         n + "QUIT <reason> - Disconnects you from the directory server\r\n";
}

// Goes up to the 375 line; the caller adds the message lines and the 376. Unlike the short
// welcome, 001 carries nick!ident, 002 has a dash for the comma, and there is a 005 line. It
// expects LongName Test Net, StartupTime T0 and a client from 127.0.0.1.
std::string FullWelcomeHead(const std::string& nick) {
  const std::string p = ":dir.test ";
  return p + "001 " + nick + " :Welcome to the Test Net " + nick + "!" + LoopbackIdent() + "\n" +
         p + "002 " + nick + " :Your host is dir.test - running version " + kVersion + "\n" +
         p + "003 " + nick + " :This server was created T0\n" +
         p + "004 " + nick + " :dir.test " + kVersion + " -adghmpswx\n" +
         p + "005 " + nick + " IRCX CHANTYPES=% PREFIX=(qov).@+ CHANMODES=b,k,l,defhimnprstuwWx "
             "NETWORK=dir.test :are supported by this server\n" +
         p + "375 " + nick + " :- dir.test Message of the Day -\n";
}

// No IRCVERS is sent, so the client has to pass USER and PONG. Line takes the output after each
// call, so the PING drawn by USER is dropped and only the reply to PONG is returned.
std::string RegisterPlainClient(DirFixture& f, const std::string& nick) {
  f.Connect();
  f.server().st.StartupTime = "T0";
  f.Line("NICK " + nick);
  f.Line("USER id host x :Name");
  return f.Line("PONG :1");
}

TEST(DirWelcomeTest, FullWelcomeWithMotdExpandedTwice) {
  DirFixture f([](ServerOptions& o) { o.LongName = "Test Net"; });
  f.rec().dir.Write("motd.txt", "Hello on $$NETWORK$$\r\n\r\nyou are $$NICKNAME$$\r\n");
  // The nickname names a placeholder: the first expansion of the message
  // line produces it, the block's expansion replaces it.
  const std::string nick = "$$SERVER$$";
  // The nickname in this prefix stays as typed, while the same text inside a message line ends up
  // as dir.test. The empty line of motd.txt still gives a 372 line.
  const std::string p = ":dir.test 372 $$SERVER$$ :- ";
  EXPECT_EQ(RegisterPlainClient(f, nick), FullWelcomeHead(nick) + p + "Hello on Test Net\n" + p +
                                              "\n" + p + "you are dir.test\n" +
                                              ":dir.test 376 $$SERVER$$ :End of /MOTD command\r\n" +
                                              HelpBlock(nick));
  std::string debug = f.DebugLog();
  // find returns npos, the largest size_t, for a missing text, so the rising chain together with d
  // != npos also proves that a, b and c were found.
  size_t a = debug.find("Stepped into SendIRCMOTD(int)");
  size_t b = debug.find("Assembled first part of MOTD");
  size_t c = debug.find("Appended the MOTD Data");
  size_t d = debug.find("Sending the MOTD/001-005 block");
  EXPECT_TRUE(a < b && b < c && c < d && d != std::string::npos);
}

TEST(DirWelcomeTest, MissingMotdLeavesTheMessageLinesOut) {
  DirFixture f([](ServerOptions& o) { o.LongName = "Test Net"; });
  // The result is not looked at, since the file only has to be absent. The 375 and 376 lines are
  // still expected, with no 372 between them.
  std::remove(f.rec().dir.File("motd.txt").c_str());
  EXPECT_EQ(RegisterPlainClient(f, "alice"),
            FullWelcomeHead("alice") + ":dir.test 376 alice :End of /MOTD command\r\n" +
                HelpBlock("alice"));
}

TEST(DirInfoTest, CommandsAboutAndCredits) {
  DirFixture f([](ServerOptions& o) { o.LongName = "Test Net"; });
  f.Connect();
  f.Line("NICK bob");
  EXPECT_EQ(f.Line("COMMANDS"), HelpBlock("bob"));
  EXPECT_EQ(f.Line("VERSION x y"),
            ":dir.test 351 bob :tarvelonServer Directory Server " + kVersion + "\r\n");

  struct BlockCase {
    const char* command;
    size_t lines;
    std::string last;
  };
  // The counts include the closing 374 line: ABOUT has seven 371 lines before it, CREDITS
  // twenty-four.
  const BlockCase blocks[] = {
      {"ABOUT", 8, ":dir.test 374 bob :End of /INFO list.\r\n"},
      {"CREDITS", 25, ":dir.test 374 bob :End of /CREDITS list.\r\n"},
  };
  for (const BlockCase& c : blocks) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> lines = SplitKeepingEnds(f.Line(c.command));
    // This check has to be fatal, as size() - 3 and size() - 2 below would wrap round on a shorter
    // list.
    ASSERT_EQ(lines.size(), c.lines);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(":dir.test 371 bob :")) << lines[i];
      EXPECT_TRUE(lines[i].ends_with("\r\n")) << lines[i];
      EXPECT_EQ(lines[i].find("$$"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines.back(), c.last);
    EXPECT_EQ(lines[lines.size() - 3], ":dir.test 371 bob :" + std::string(85, '-') + "\r\n");
    EXPECT_EQ(lines[lines.size() - 2],
              ":dir.test 371 bob :tarvelon\x02Server\x02/" + std::string(SmallVersion) +
                  " on Test Net (127.0.0.1)\r\n");
  }
}

TEST(DirInfoTest, InfoOfAnMsnClient) {
  DirFixture f;
  f.Connect();
  f.Line("IRCVERS IRC7 MSN-OCX!8.00.0211.1802");
  f.Line("NICK bob");
  const std::string n = ":dir.test NOTICE bob :";
  // No USER was sent, so both halves of the e-mail address are empty and only the @ is left.
  EXPECT_EQ(f.Line("INFO"), n + "\x02Your information:\x02\r\n" +
                                n + "Nickname: bob\r\n" +
                                n + "E-Mail Address: @\r\n" +
                                n + "Identity: bob!" + LoopbackIdent() + "\r\n" +
                                n + "Client (if detected): MSN-OCX 8.00.0211.1802\r\n" +
                                n + "IP Address: 127.0.0.1\r\n" +
                                n + "Hostname (if any): \r\n" +
                                n + "Protocol: IRC7\r\n" +
                                n + "- End of /INFO\r\n");
}

TEST(DirInfoTest, UserHostAndMode) {
  DirFixture f;
  f.Connect();
  f.Line("NICK Bob");
  EXPECT_EQ(f.Line("USERHOST"), ":dir.test 461 Bob USERHOST :Not enough parameters\r\n");
  // The first name must match the client's own nickname in case too, as the query for "bob" shows;
  // the second name is ignored.
  EXPECT_EQ(f.Line("USERHOST Bob other"),
            ":dir.test 302 Bob :Bob=+" + MaskIP("127.0.0.1") + "@127.0.0.1\r\n");
  EXPECT_EQ(f.Line("USERHOST bob"),
            ":dir.test NOTICE Bob :*** No users are verified on the directory server, so you can "
            "not query the USERHOST for any user other than yourself.\r\n");
  // The first number is 0 for this query, where the IRCX command answers 1. ISIRCX in lower case
  // gets no reply.
  EXPECT_EQ(f.Line("MODE ISIRCX"), ":dir.test 800 * 0 0 GateKeeper,NTLM,ANON 512 *\r\n");
  for (const char* line : {"MODE isircx", "MODE #room +m", "MODE"}) {
    EXPECT_EQ(f.Line(line), "") << line;
  }
}

TEST(DirOperTest, ForwardsToServicesOnlyWithTwoParameters) {
  DirFixture f;
  RecordingServices services;
  f.server().SetServicesHooks(&services);
  f.Connect();
  f.Line("NICK bob");
  EXPECT_EQ(f.Line("OPER admin pw0rd"), "");
  // One parameter and three are both answered with 461, and neither is forwarded, as the single
  // recorded message confirms.
  EXPECT_EQ(f.Line("OPER admin"), ":dir.test 461 bob OPER :Not enough parameters\r\n");
  EXPECT_EQ(f.Line("OPER admin pw0rd extra"), ":dir.test 461 bob OPER :Not enough parameters\r\n");
  EXPECT_EQ(services.messages, std::vector<std::string>{"OPER D bob admin pw0rd\r\n"});
  EXPECT_EQ(f.DebugLog().find("pw0rd"), std::string::npos);
}

TEST(DirOperTest, PasswordNeverReachesTheLogsOverSockets) {
  LiveEngine live;
  LineClient client(live.dirPort());
  // The commands go out in one send. Waiting for a reply and then for the close that QUIT brings
  // makes sure they were handled before the logs are read.
  client.Send("NICK bob\r\nOPER admin pw0rd\r\nVERSION\r\n");
  ASSERT_TRUE(client.ReadLine().has_value());
  client.Send("QUIT\r\n");
  EXPECT_TRUE(client.WaitClosed());
  live.Call([&live] { live.server().logs().FlushDebug(); });
  // Finding the command shows that the line was logged, so the missing password is not just the
  // result of an empty log.
  EXPECT_NE(live.Debug().find("OPER admin"), std::string::npos);
  EXPECT_EQ(live.Debug().find("pw0rd"), std::string::npos);
  EXPECT_EQ(live.Alerts().find("pw0rd"), std::string::npos);
}

TEST(DirEndToEndTest, MsnClientPath) {
  LiveEngine live;
  live.Call([&live] {
    live.server().st.Categories[1] = {"GN", "General", true};
    live.server().NameRoom(1, "%#Lobby");
    live.server().st.Rooms[1].Category = "GN";
  });
  LineClient client(live.dirPort());
  client.Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\\0x\r\n");
  auto challenge = client.ReadLine();
  ASSERT_TRUE(challenge.has_value());
  EXPECT_TRUE(challenge->starts_with("AUTH GateKeeper S :GKSSP\\0"));
  client.Send("AUTH GateKeeper S :GKSSP\\0answer\r\n");
  // The identity line comes first and the welcome follows without a NICK, so the 376 is awaited
  // without a name.
  EXPECT_EQ(client.ReadLine(), "AUTH * " + LoopbackIdent() + " 0");
  auto welcome = client.ReadUntil(" 376 ");
  ASSERT_FALSE(welcome.empty());
  EXPECT_TRUE(welcome.back().ends_with(":End of /MOTD command"));
  client.Send("NICK Alice\r\n");
  // NICK draws a second welcome, which must be read to its end or its lines would be taken for the
  // FINDS reply.
  client.ReadUntil(" 376 Alice ");
  client.Send("FINDS %#lobby\r\n");
  EXPECT_EQ(client.ReadLine(), ":dir.test 613 Alice :127.0.0.1 6668");
  // An MSN client gives the category first and the room second, and is answered with an address as
  // for FINDS.
  client.Send("CREATE GN %#New topic tn 0 x key y\r\n");
  EXPECT_EQ(client.ReadLine(), ":dir.test 613 Alice :127.0.0.1 6668");
  EXPECT_EQ(live.Call([&live] { return live.server().FindRoom("%#new"); }), 2);
}

TEST(DirEndToEndTest, PlainIrcClientPath) {
  LiveEngine live;
  live.Call([&live] { live.server().st.Categories[1] = {"GN", "General", true}; });
  LineClient client(live.dirPort());
  client.Send("NICK carol\r\nUSER c host x :Carol\r\n");
  auto ping = client.ReadLine();
  ASSERT_TRUE(ping.has_value());
  ASSERT_TRUE(ping->starts_with("PING :"));
  // substr(5) drops "PING " and keeps the colon, so "PING :123" is answered with "PONG :123".
  client.Send("PONG " + ping->substr(5) + "\r\n");
  // This is the last line of the help block, so reading up to it leaves nothing in front of the
  // next reply.
  auto lines = client.ReadUntil("QUIT <reason>");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with(":dir.test 001 carol :Welcome to the "));
  // Registration through PONG makes the client an IRCX one, so the room name comes before the
  // category here.
  client.Send("CREATE #room GN ownerkey\r\n");
  EXPECT_NE(client.ReadLine()->find("has been created with an OwnerKey of"), std::string::npos);
  client.ReadLine();  // the '%#' prefix advice
  client.Send("LISTCATS\r\n");
  EXPECT_NE(client.ReadLine()->find("Avaliable Categories"), std::string::npos);
  EXPECT_EQ(client.ReadLine(), ":dir.test NOTICE carol :GN - General");
  client.Send("FINDS #ROOM\r\n");
  EXPECT_EQ(client.ReadLine(), ":dir.test 613 carol :127.0.0.1 6668");
}

}  // namespace
}  // namespace tarvelon
