// The everyday IRC commands the IRCX dialect answers for plain clients, and
// what stays as it was: the MSN dialects' answers, and the whole dialect with
// strict_dialect on.

#include <gtest/gtest.h>

#include "tests/chat/chat_fixture.h"

namespace tarvelon::testing {
namespace {

class IrcxExtension : public ChatFixture {
 protected:
  // alice (slot 1, plain IRC) and eight (slot 2, IRC8) in #r; bob (slot 3,
  // plain IRC) in no room; category GN public, CP private.
  void SetUpPeople() {
    server().st.Options.LongName = "Test Net";
    server().st.Categories[1] = CategoryRecord{"GN", "General", true};
    server().st.Categories[2] = CategoryRecord{"CP", "Private", false};
    const int r = AddRoom("#r");
    room(r).Topic = "the topic";
    room(r).CreationTime = "1700000000";
    RegisterIrc(1, "alice");
    RegisterMsn(2, "eight", "IRC8");
    RegisterIrc(3, "bob");
    Line(1, "JOIN #r");
    Line(2, "JOIN #r");
    TakeAll();
  }
  std::string Ident(int slot) { return client(slot).Ident; }
  std::string Dir(int slot, const std::string& line) {
    rec().engine->directory().HandleDirectoryLine(line, slot);
    return transport().Take(Side::Directory, slot);
  }
};

// Each command's answer to a plain client; the MSN client and the strict
// dialect get today's 421 for the same lines.
TEST_F(IrcxExtension, EverydayCommandsAnsweredOnlyOutsideTheStrictAndMsnDialects) {
  SetUpPeople();
  WriteMotd("hello\r\n");
  Connect(9);
  Line(9, "IRCX");  // a reply before a nickname: the slot's nickname is "*"
  ASSERT_EQ(client(9).NickName, "*");
  const std::string id = MaskIP("127.0.0.1");
  struct Case {
    const char* line;
    std::string reply;
  };
  const Case cases[] = {
      {"CAP LS 302", ":chat.test CAP alice LS :\r\n"},
      {"PING :lag 1", ":chat.test PONG chat.test :lag 1\r\n"},
      {"PING chat.test", ":chat.test PONG chat.test :chat.test\r\n"},
      {"NAMES #R",
       ":chat.test 353 alice = #R :eight alice \r\n:chat.test 353 alice = #R "
       ":.'-Services-\r\n:chat.test 366 alice #R :End of /NAMES list.\r\n"},
      {"NAMES #none", ":chat.test 366 alice #none :End of /NAMES list.\r\n"},
      {"NAMES", ":chat.test 366 alice * :End of /NAMES list.\r\n"},
      {"WHO #r",
       ":chat.test 352 alice #r " + id +
           " GateKeeper chat.test alice H :0 Real Name\r\n"
           ":chat.test 352 alice #r " +
           Ident(2).substr(0, Ident(2).find('@')) +
           " GateKeeper chat.test eight H :0 \r\n:chat.test 315 alice #r :End of /WHO list.\r\n"},
      {"WHO bob", ":chat.test 352 alice * " + id +
                      " GateKeeper chat.test bob H :0 Real Name\r\n"
                      ":chat.test 315 alice bob :End of /WHO list.\r\n"},
      {"WHO nobody", ":chat.test 315 alice nobody :End of /WHO list.\r\n"},
      {"WHOIS nobody",
       ":chat.test 401 alice nobody :No such nick/channel\r\n"
       ":chat.test 318 alice nobody :End of /WHOIS list.\r\n"},
      // The placeholder of a connection without a nickname names nobody.
      {"WHOIS *",
       ":chat.test 401 alice * :No such nick/channel\r\n"
       ":chat.test 318 alice * :End of /WHOIS list.\r\n"},
      {"WHO *", ":chat.test 315 alice * :End of /WHO list.\r\n"},
      {"ISON * bob", ":chat.test 303 alice :bob\r\n"},
      {"LIST",
       ":chat.test 321 alice Channel :Users  Name\r\n:chat.test 322 alice #r 2 :the "
       "topic\r\n:chat.test 323 alice :End of /LIST\r\n"},
      {"ISON bob Nobody EIGHT", ":chat.test 303 alice :bob eight\r\n"},
      {"ISON :bob alice", ":chat.test 303 alice :bob alice\r\n"},
      {"MODE Alice", ":chat.test 221 alice +\r\n"},
      {"MOTD",
       ":chat.test 375 alice :- chat.test Message of the Day -\r\n:chat.test 372 alice "
       ":- hello\r\n:chat.test 376 alice :End of /MOTD command\r\n"},
      {"WHO", ":chat.test 461 alice WHO :Not enough parameters\r\n"},
      {"PING", ":chat.test 461 alice PING :Not enough parameters\r\n"},
      {"CREATE #x GN", ":chat.test 461 alice CREATE :Not enough parameters\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line(1, c.line);
    EXPECT_EQ(Take(1), c.reply);
    const std::string word = std::string(c.line).substr(0, std::string(c.line).find(' '));
    const std::string unknown = " 421 eight " + word + " :Unknown command\r\n";
    Line(2, c.line);
    const std::string msn = Take(2);
    if (word == "MODE") {
      EXPECT_EQ(msn, "");  // MODE of a nickname is not answered there
    } else {
      EXPECT_EQ(msn, ":chat.test" + unknown);
    }
  }
  SetStrictDialect(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("strict: ") + c.line);
    Line(1, c.line);
    const std::string word = std::string(c.line).substr(0, std::string(c.line).find(' '));
    EXPECT_EQ(Take(1),
              word == "MODE" ? "" : ":chat.test 421 alice " + word + " :Unknown command\r\n");
  }
}

TEST_F(IrcxExtension, WhoisAwayAndTheAwayReplyToSenders) {
  SetUpPeople();
  Line(3, "AWAY :gone fishing");
  EXPECT_EQ(Take(3), ":chat.test 306 bob :You have been marked as being away\r\n");
  Line(1, "PRIVMSG bob :hi");
  EXPECT_EQ(Take(1), ":chat.test 301 alice bob :gone fishing\r\n");
  Line(2, "PRIVMSG bob :hi");  // an MSN sender's bytes stay as they were
  EXPECT_EQ(Take(2), "");
  Line(1, "WHO bob");
  EXPECT_NE(Take(1).find(" bob G :0 Real Name\r\n"), std::string::npos);
  Line(1, "USERHOST bob");
  EXPECT_EQ(Take(1), ":chat.test 302 alice :bob=-" + Ident(3) + "\r\n");
  Line(2, "USERHOST bob");
  EXPECT_EQ(Take(2), ":chat.test 302 eight :bob=+" + Ident(3) + "\r\n");

  Line(1, "WHOIS bob");
  const std::string whois = Take(1);
  const std::string id = MaskIP("127.0.0.1");
  EXPECT_TRUE(whois.starts_with(":chat.test 311 alice bob " + id +
                                " GateKeeper * :Real Name\r\n"
                                ":chat.test 312 alice bob chat.test :Test Net\r\n"
                                ":chat.test 301 alice bob :gone fishing\r\n"
                                ":chat.test 317 alice bob "))
      << whois;
  EXPECT_TRUE(
      whois.ends_with(" :seconds idle, signon time\r\n"
                      ":chat.test 318 alice bob :End of /WHOIS list.\r\n"));
  Line(3, "WHOIS alice");
  EXPECT_NE(Take(3).find(":chat.test 319 bob alice :#r\r\n"), std::string::npos);

  Line(3, "AWAY");
  EXPECT_EQ(Take(3), ":chat.test 305 bob :You are no longer marked as being away\r\n");
  Line(1, "PRIVMSG bob :again");
  EXPECT_EQ(Take(1), "");
}

TEST_F(IrcxExtension, CapBeforeANicknameAndRegistrationWithoutCapEnd) {
  Connect(1);
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"CAP LS 302", ":chat.test CAP * LS :\r\n"},
      {"CAP LIST", ":chat.test CAP * LIST :\r\n"},
      {"CAP REQ :multi-prefix sasl", ":chat.test CAP * NAK :multi-prefix sasl\r\n"},
      {"CAP FOO", ":chat.test 410 * FOO :Invalid CAP command\r\n"},
  };
  for (const Case& c : cases) {
    Line(1, c.line);
    EXPECT_EQ(Take(1), c.reply) << c.line;
  }
  // The answers leave the slot without a nickname: the gate still says why.
  Line(1, "JOIN #r");
  EXPECT_TRUE(DebugHas("** Bad nick (null), ignoring command"));
  Line(1, "NICK carol");
  Line(1, "USER carol 0 * :Carol");
  const std::string ping = Take(1);
  ASSERT_TRUE(ping.starts_with("PING :"));
  Line(1, "PONG " + ping.substr(5, ping.size() - 7));
  EXPECT_NE(Take(1).find(" 376 carol :End of /MOTD command\r\n"), std::string::npos);
  Line(1, "CAP END");
  EXPECT_EQ(Take(1), "");

  // An MSN client before its nickname: dropped by the gate, as ever.
  Connect(2);
  Line(2, "IRCVERS IRC8 MSN-OCX!9.02.0310.2401");
  Take(2);
  Line(2, "CAP LS 302");
  EXPECT_EQ(Take(2), "");
}

TEST_F(IrcxExtension, NickChangeIsConfirmedToAClientOutsideARoom) {
  SetUpPeople();
  Line(3, "NICK robert");
  EXPECT_EQ(Take(3), ":bob!" + Ident(3) + " NICK :robert\r\n");
  // In a room the room's line is the confirmation: once, not twice.
  Line(1, "NICK alicia");
  EXPECT_EQ(Take(1), ":alice!" + Ident(1) + " NICK :alicia\r\n");
  EXPECT_EQ(Take(2), ":alice!" + Ident(1) + " NICK :alicia\r\n");
  SetStrictDialect(true);
  Line(3, "NICK bobby");
  EXPECT_EQ(Take(3), "");
}

TEST_F(IrcxExtension, JoinOfAMissingRoomMakesItAndTheLastPartFreesIt) {
  SetUpPeople();
  Line(3, "JOIN #new");
  const std::string prefix = ":bob!" + Ident(3);
  EXPECT_EQ(Take(3), prefix +
                         " JOIN #new\r\n:chat.test 353 bob = #new :.bob \r\n"
                         ":chat.test 353 bob = #new :.'-Services-\r\n:chat.test 366 bob #new :End "
                         "of /NAMES list.\r\n" +
                         prefix + " MODE #new +q bob\r\n");
  EXPECT_TRUE(DebugHas("** Join makes #new in GN"));
  const int index = server().FindRoom("#new");
  ASSERT_NE(index, 0);
  EXPECT_EQ(room(index).Category, "GN");
  EXPECT_EQ(room(index).Modes, "nt");
  EXPECT_EQ(room(index).Members, 1);
  Line(3, "PART #new");
  Take(3);
  EXPECT_EQ(server().FindRoom("#new"), 0);
  RegisterMsn(4, "five", "IRC5");

  struct Case {
    const char* name;
    int slot;
    bool strict;
    std::string reply;
  };
  const Case refused[] = {
      {"#new2", 4, false, ":chat.test 403 #new2 :No such channel\r\n"},  // an MSN client
      {"#new2", 3, true, ":chat.test 403 #new2 :No such channel\r\n"},   // strict dialect
      {"%#new2", 3, false, ":chat.test 403 bob %#new2 :No such channel\r\n"},
      {"#a,#b", 3, false, ":chat.test 403 bob #a,#b :No such channel\r\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    SetStrictDialect(c.strict);
    Line(c.slot, std::string("JOIN ") + c.name);
    EXPECT_EQ(Take(c.slot), c.reply);
    EXPECT_EQ(server().FindRoom(c.name), 0);
  }
}

TEST_F(IrcxExtension, JoinCategorySettingChoosesWhereJoinMakesRooms) {
  SetUpPeople();
  struct Case {
    const char* category;
    std::string reply;
  };
  const Case cases[] = {
      {"CP", ":chat.test 908 bob :No permissions to perform command\r\n"},
      {"ZZ", ":chat.test 403 bob #c :No such channel\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    ExtendedSettings settings = server().extended();
    settings.joinCategory = c.category;
    server().SetExtendedSettings(settings);
    Line(3, "JOIN #c");
    EXPECT_EQ(Take(3), c.reply);
    EXPECT_EQ(server().FindRoom("#c"), 0);
  }
  server().st.Categories[1] = CategoryRecord{};
  ExtendedSettings settings = server().extended();
  settings.joinCategory = "";
  server().SetExtendedSettings(settings);
  Line(3, "JOIN #c");  // no public category at all
  EXPECT_EQ(Take(3), ":chat.test 403 bob #c :No such channel\r\n");
}

// CREATE on the chat port answers as the directory's IRCX-form CREATE does:
// the same lines, run once on each port from the same start, get the same
// replies and leave the same rooms.
TEST_F(IrcxExtension, CreateOnTheChatPortAnswersAsTheDirectoryDoes) {
  const char* lines[] = {
      "CREATE #made GN secret", "CREATE %#made2 gn secret", "CREATE #MADE GN other",
      "CREATE bad GN k",        "CREATE #%bad GN k",        "CREATE #x NOPE k",
      "CREATE #x CP k",
  };
  std::vector<std::string> chat, directory;
  SetUpPeople();
  for (const char* line : lines) {
    Line(3, line);
    chat.push_back(Take(3));
  }
  EXPECT_EQ(room(server().FindRoom("#made")).OwnerKey, "secret");
  EXPECT_EQ(room(server().FindRoom("%#made2")).Category, "GN");
  for (const std::string& l : debug) EXPECT_EQ(l.find("secret"), std::string::npos) << l;

  Restart();
  SetUpPeople();
  server().st.Options.ShortDir = "chat.test";
  rec().ConnectDir(1);
  Dir(1, "IRCVERS IRCX mIRC!6.1");
  Dir(1, "NICK bob");
  for (const char* line : lines) directory.push_back(Dir(1, line));
  EXPECT_EQ(chat, directory);
  EXPECT_NE(server().FindRoom("%#made2"), 0);

  // An MSN client's CREATE on the chat port is still unknown there.
  Line(2, "CREATE GN %#m topic tn 0 0 0 key");
  EXPECT_EQ(Take(2), ":chat.test 421 eight CREATE :Unknown command\r\n");
}

// The room a plain client makes on the chat port is found on the directory
// and joined by an MSN client; it is freed when its last member leaves.
TEST_F(IrcxExtension, ARoomMadeOnTheChatPortServesMsnClients) {
  SetUpPeople();
  Line(3, "CREATE %#Shared GN key");
  Take(3);
  rec().ConnectDir(1);
  Dir(1, "IRCVERS IRC8 MSN-OCX!9.02.0310.2401");
  Dir(1, "NICK finder");
  EXPECT_EQ(Dir(1, "FINDS %#shared"),
            ":" + server().st.Options.ShortDir + " 613 finder :127.0.0.1 6668\r\n");
  RegisterMsn(4, "msnuser", "IRC8");
  Line(4, "JOIN %#shared");
  EXPECT_NE(Take(4).find(" 366 msnuser %#shared :End of /NAMES list.\r\n"), std::string::npos);
  Line(3, "JOIN %#Shared key");
  EXPECT_NE(Take(4).find(" MODE %#Shared +q bob\r\n"), std::string::npos);
  Line(4, "PART %#shared");
  Line(3, "QUIT :bye");
  EXPECT_EQ(server().FindRoom("%#shared"), 0);
}

}  // namespace
}  // namespace tarvelon::testing
