/*
 * Feeds the chat server single client lines and checks how a connection becomes a registered
 * client, in which dialect, and how it leaves again. A test opens a slot with Connect or one of
 * the Register helpers, sends text with Line and reads what that slot was sent with Take, which
 * also empties it, so each later check sees new output. Silent refusals are found in the debug log
 * instead. Three paths to the welcome are covered: an MSN client by NICK, a plain client by NICK,
 * USER and PONG, and a client whose earlier NICK was refused by NICK alone. The last tests cover
 * disabled dialects, the release of a room member and the QUIT forms.
 */
#include <gtest/gtest.h>

#include "tests/chat/chat_fixture.h"

namespace tarvelon::testing {
namespace {

using ChatRegistration = ChatFixture;

// A gated command gets no reply on the wire, so the debug line is what tells the cases apart. It
// shows the stored nickname: "(null)" before the first NICK, "*" after a refused one.
TEST_F(ChatRegistration, GateDropsCommandsBeforeANicknameWithTheReason) {
  Connect(1);
  Line(1, "JOIN #a");
  EXPECT_TRUE(DebugHas("** Bad nick (null), ignoring command"));
  Line(1, "NICK bad!nick");  // 432, expanded while nickless: the nickname becomes "*"
  EXPECT_EQ(Take(1), ":chat.test 432 bad!nick :Erroneous nickname\r\n");
  EXPECT_EQ(client(1).NickName, "*");
  Line(1, "JOIN #a");
  EXPECT_TRUE(DebugHas("** Bad nick (*), ignoring command"));

  RegisterUnknown(2, "bob");
  Line(2, "NICK Bob");  // the own nickname counts as taken
  EXPECT_EQ(Take(2), ":chat.test 433 Bob :Nickname is already in use\r\n");
  // Emptying the log first makes sure the "waiting for /nick" line found below comes from VERSION
  // and not from the refused NICK before it.
  debug.clear();
  Line(2, "VERSION");
  EXPECT_TRUE(DebugHas("** waiting for /nick, ignoring command"));
  EXPECT_EQ(Take(2), "");
  Line(2, "version");  // the registration commands still pass, others do not
  EXPECT_EQ(Take(2), "");
}

// A leading ":" or ">" and colons inside the name are dropped before the nickname is judged. After
// a refusal the stored nickname is "*", never the name that was asked for.
TEST_F(ChatRegistration, NickFormsAndRefusals) {
  struct Case {
    const char* line;
    const char* reply;  // "" when accepted
    const char* nick;   // the nickname afterwards
  };
  // ":al:ice" loses both colons and becomes "alice". "NICK" has no parameter and gets 461, while
  // "NICK " has an empty one and gets 433; the empty name leaves two spaces after the number in
  // that reply.
  const Case cases[] = {
      {"nick alice", "", "alice"},
      {"NICK :alice", "", "alice"},
      {"NICK >alice", "", "alice"},
      {"NICK :al:ice", "", "alice"},
      {"NICK", ":chat.test 461 * NICK :Not enough parameters\r\n", "*"},
      {"NICK ", ":chat.test 433  :Nickname is already in use\r\n", "*"},
      {"NICK Admin2", ":chat.test 432 Admin2 :Erroneous nickname\r\n", "*"},
      {"NICK xchat.testx", ":chat.test 432 xchat.testx :Erroneous nickname\r\n", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Four rows take "alice", so without a new start the later ones could meet a nickname already
    // in use instead of testing their own form.
    Restart();
    Connect(1);
    Line(1, c.line);
    EXPECT_EQ(Take(1), c.reply);
    EXPECT_EQ(client(1).NickName, c.nick);
  }
}

// An MSN client needs no USER or PONG: IRCVERS sets the dialect and the next accepted NICK brings
// the welcome. It has no 005 line, and its inner lines end in LF alone.
TEST_F(ChatRegistration, MsnNickSendsShortWelcomeEveryTime) {
  Connect(1);
  Line(1, "IRCVERS IRC8 MSN-OCX!9.02.0310.2401");
  EXPECT_EQ(Take(1), ":chat.test 800 * 1 0 GateKeeper,NTLM,ANON 512 *\r\n");
  Line(1, "NICK alice");
  std::string welcome = Take(1);
  EXPECT_TRUE(welcome.starts_with(":chat.test 001 alice :Welcome to the "));
  EXPECT_NE(welcome.find("\n:chat.test 004 alice chat.test "), std::string::npos);
  EXPECT_EQ(welcome.find(" 005 "), std::string::npos);
  EXPECT_NE(
      welcome.find("\n:chat.test 251 alice :There are 1 users and 0 invisible on 1 servers\n"),
      std::string::npos);
  EXPECT_TRUE(welcome.ends_with("\n:chat.test 422 alice :MOTD File is missing\r\n"));
  // find gives the first CR LF; when that one sits at size - 2 it is also the last, so no earlier
  // line can have ended in CR LF.
  EXPECT_EQ(welcome.find("\r\n"), welcome.size() - 2);  // only the last line ends in CR LF
  EXPECT_TRUE(client(1).DisablePong);

  Line(1, "NICK alice2");
  EXPECT_TRUE(Take(1).starts_with(":chat.test 001 alice2 :Welcome"));
}

// Registration takes a fixed order here: a nickname first, then USER, which brings the PING, then
// a PONG with a parameter. USER sent before NICK draws no PING and has to be sent again.
TEST_F(ChatRegistration, PlainIrcClientRegistersByPong) {
  // The strict dialect ends the welcome's lines with LF alone and only its
  // last line with CR LF; otherwise every line ends with CR LF.
  for (bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict dialect" : "default");
    Restart();
    SetStrictDialect(strict);
    const std::string end = strict ? "\n" : "\r\n";
    server().st.Options.LongName = "Test Net";
    // Three MOTD lines test three things: plain text, an empty line, which must still arrive as a
    // 372 with "- ", and a placeholder that becomes the client's nickname.
    WriteMotd("first\r\n\r\nhi $$NICKNAME$$\r\n");
    Connect(1);
    Line(1, "USER u h s :Full");  // before NICK: no PING
    EXPECT_EQ(Take(1), "");
    Line(1, "NICK carol");
    EXPECT_EQ(Take(1), "");
    // The quotes around the third word are stripped, so UEmailServer holds h without them. The
    // full name is what follows the colon, spaces included.
    Line(1, "USER u \"h\" s :Full Name");
    EXPECT_TRUE(Take(1).starts_with("PING :"));
    EXPECT_EQ(client(1).UEmailServer, "h");
    EXPECT_EQ(client(1).UFullName, "Full Name");
    Line(1, "PONG");  // no parameter: ignored
    EXPECT_EQ(Take(1), "");
    // The parameter need not repeat the one in the PING; "whatever" is enough to finish
    // registration. Only here is the dialect set to IRCX and the Ident built from the masked
    // address.
    Line(1, "PONG :whatever");
    const std::string welcome = Take(1);
    EXPECT_TRUE(DebugHas("IRC User Detected, procceding with MOTD"));
    EXPECT_EQ(client(1).IRCVers, kIRCX);
    EXPECT_EQ(client(1).Ident, MaskIP("127.0.0.1") + "@GateKeeper");
    EXPECT_TRUE(welcome.starts_with(":chat.test 001 carol :Welcome to the Test Net, carol" + end));
    EXPECT_NE(welcome.find(end + ":chat.test 005 carol IRCX CHANTYPES=%# "), std::string::npos);
    EXPECT_TRUE(welcome.ends_with(end + ":chat.test 375 carol :- chat.test Message of the Day -" +
                                  end + ":chat.test 372 carol :- first" + end +
                                  ":chat.test 372 carol :- " + end +
                                  ":chat.test 372 carol :- hi carol" + end +
                                  ":chat.test 376 carol :End of /MOTD command\r\n"));
    size_t bareLf = 0;
    // Counts each LF that has no CR before it. The test for i == 0 comes first so that welcome[i -
    // 1] is never read before the start of the string.
    for (size_t i = 0; i < welcome.size(); ++i) {
      if (welcome[i] == '\n' && (i == 0 || welcome[i - 1] != '\r')) ++bareLf;
    }
    if (strict) {
      EXPECT_EQ(welcome.find("\r\n"), welcome.size() - 2);
    } else {
      EXPECT_EQ(bareLf, 0u);
    }
    Line(1, "PONG :again");
    EXPECT_TRUE(DebugHas("* Pong requested, blocked due to lack of information"));
    EXPECT_EQ(Take(1), "");
  }
}

// A refused NICK changes what the next accepted one does: it registers the client as IRCX at once,
// with no USER or PONG. A client that named IRCX itself with IRCVERS is the second case, where
// PONG does not register it.
TEST_F(ChatRegistration, PongIsBlockedAfterARefusedNickAndIrcxDialect) {
  Connect(1);
  Line(1, "NICK a!b");
  Line(1, "NICK dave");  // accepted after a refusal: IRCX registration at once
  std::string welcome = Take(1);
  EXPECT_NE(welcome.find(":chat.test 001 dave :Welcome"), std::string::npos);
  EXPECT_NE(welcome.find(" 376 dave "), std::string::npos);

  Connect(2);
  Line(2, "IRCVERS IRCX mIRC!6.1");
  Line(2, "NICK erin");
  Line(2, "USER e h s :E");
  Take(2);
  Line(2, "PONG :x");  // IRCVERS named IRCX: not registered by PONG
  EXPECT_EQ(Take(2), "");
  EXPECT_TRUE(DebugHas("* Pong requested, blocked due to lack of information"));
}

// A refused NICK puts even a registered room member back to waiting, and the next accepted NICK
// runs the IRCX registration again. The member stays in the room throughout, but the others are
// not told of the new name.
TEST_F(ChatRegistration, RefusedNickThenAcceptedNickReRegistersAnIrcxClientWithoutNickLine) {
  int r = AddRoom("#room");
  RegisterIrc(1, "frank");
  RegisterMsn(2, "gina", "IRC8");
  Line(1, "JOIN #room");
  Line(2, "JOIN #room");
  TakeAll();
  // A value no registration would produce, so that finding the masked address in Ident later
  // proves it was written again.
  client(1).Ident = "changed@elsewhere";
  Line(1, "NICK gina");
  EXPECT_EQ(Take(1), ":chat.test 433 gina :Nickname is already in use\r\n");
  Line(1, "PRIVMSG #room :hi");
  EXPECT_TRUE(DebugHas("** waiting for /nick, ignoring command"));
  Line(1, "NICK frank2");
  EXPECT_EQ(client(1).Ident, MaskIP("127.0.0.1") + "@GateKeeper");
  EXPECT_NE(Take(1).find(" 376 frank2 :End of /MOTD command\r\n"), std::string::npos);
  EXPECT_EQ(Take(2), "");  // no nick-change line
  EXPECT_EQ(room(r).Members, 2);

  // An MSN client's nick change does reach the room, itself included.
  Line(2, "NICK gina2");
  EXPECT_EQ(Take(1), ":gina!" + client(2).Ident + " NICK :gina2\r\n");
  // The changing client gets its new welcome first and the NICK line last. That line still carries
  // the old nickname in its prefix, as the other members know the client by it.
  std::string own = Take(2);
  EXPECT_TRUE(own.starts_with(":chat.test 001 gina2 "));
  EXPECT_TRUE(own.ends_with(":gina!" + client(2).Ident + " NICK :gina2\r\n"));
}

// The refusals come at different points: a plain client is turned away at its PONG, with an ERROR
// line, and an IRC7 client at its IRCVERS, with none. IRC5 stays enabled and shows that the other
// dialects still register.
TEST_F(ChatRegistration, DisabledDialectsAreRefused) {
  Restart([](ServerOptions& o) {
    o.EnableIRCX = false;
    o.EnableIRC7 = false;
  });
  Connect(1);
  Line(1, "NICK harry");
  Line(1, "USER h h h :H");
  Take(1);
  Line(1, "PONG :1");
  EXPECT_EQ(Take(1), "ERROR :Closing Link: You are connecting via unauthorized means.\r\n");
  EXPECT_TRUE(Closed(1));
  EXPECT_FALSE(client(1).InUse);

  Connect(2);
  Line(2, "IRCVERS IRC7 MSN-OCX!8.0");
  EXPECT_EQ(Take(2), "");
  EXPECT_TRUE(Closed(2));
  EXPECT_FALSE(client(2).InUse);

  Connect(3);
  Line(3, "IRCVERS IRC5 MSN-OCX!7.0");
  Line(3, "NICK ivy");
  EXPECT_TRUE(Take(3).find(" 001 ivy ") != std::string::npos);
}

// The IRC8 box is saved but IRC8 clients are always accepted.
TEST_F(ChatRegistration, Irc8IsAcceptedWhateverItsBoxSays) {
  Restart([](ServerOptions& o) { o.EnableIRC8 = false; });
  RegisterMsn(1, "ivan", "IRC8");
  EXPECT_TRUE(client(1).InUse);
  EXPECT_FALSE(Closed(1));
  EXPECT_EQ(client(1).NickName, "ivan");
  EXPECT_EQ(client(1).IRCVers, kIRC8);
}

TEST_F(ChatRegistration, IrcxRefusalOfAMemberLeavesTheRoom) {
  int r = AddRoom("#room");
  RegisterIrc(1, "jack");
  RegisterMsn(2, "kate", "IRC8");
  Line(1, "JOIN #room");
  Line(2, "JOIN #room");
  // Switched off only after both clients are members, so the refusal hits someone already in the
  // room. The refused "a!" is needed to make the next NICK register again, which is where the
  // option is looked at.
  server().st.Options.EnableIRCX = false;
  Line(1, "NICK a!");
  Line(1, "NICK jack2");
  EXPECT_TRUE(Closed(1));
  EXPECT_EQ(room(r).Members, 1);
  EXPECT_EQ(server().RoomMemberSlots("#room"), std::vector<int>{2});
}

// A client refused while it sits in a room leaves as every departing client
// does: a QUIT line to the room, Members - 1, and its connected-clients row
// gone (Services is told in the same step).
TEST_F(ChatRegistration, RefusalOfAMemberReleasesItEverywhere) {
  struct Case {
    const char* name;
    bool ircx;  // a plain IRC client, else an IRC8 control
    void (*switchOff)(ServerOptions&);
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"IRCVERS IRC5 while IRC5 is off", false, [](ServerOptions& o) { o.EnableIRC5 = false; },
       {"IRCVERS IRC5 MSN-OCX!7.0"}},
      {"IRCVERS IRC7 while IRC7 is off", false, [](ServerOptions& o) { o.EnableIRC7 = false; },
       {"IRCVERS IRC7 MSN-OCX!8.0"}},
      {"a new NICK while IRCX is off", true, [](ServerOptions& o) { o.EnableIRCX = false; },
       {"NICK a!", "NICK jack2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    int r = AddRoom("#room");
    if (c.ircx) {
      RegisterIrc(1, "jack");
    } else {
      RegisterMsn(1, "jack", "IRC8");
    }
    RegisterMsn(2, "kate", "IRC8");
    Line(1, "JOIN #room");
    Line(2, "JOIN #room");
    // The row has to exist beforehand, or the count of 0 at the end of the case would prove
    // nothing.
    ASSERT_EQ(rec().engine->services().ClientRows().count(1), 1u);
    TakeAll();
    c.switchOff(server().st.Options);
    for (const std::string& line : c.lines) Line(1, line);
    EXPECT_TRUE(Closed(1));
    EXPECT_FALSE(client(1).InUse);
    EXPECT_EQ(room(r).Members, 1);
    EXPECT_EQ(server().RoomMemberSlots("#room"), std::vector<int>{2});
    EXPECT_NE(Take(2).find(" QUIT :"), std::string::npos);
    EXPECT_EQ(rec().engine->services().ClientRows().count(1), 0u);
  }
}

// Without a colon only the first word is the reason, so "quit bye now" gives "bye". The leaving
// client sees "(Quit)" or "(Quit: reason)", the room the bare reason, which may be empty.
TEST_F(ChatRegistration, QuitForms) {
  struct Case {
    const char* line;
    const char* closing;
    const char* roomLine;  // reason the room sees
  };
  const Case cases[] = {
      {"QUIT", "(Quit)", ""},
      {"QUIT :gone home", "(Quit: gone home)", "gone home"},
      {"quit bye now", "(Quit: bye)", "bye"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Restart();
    int r = AddRoom("#room");
    RegisterMsn(1, "lee", "IRC8");
    RegisterMsn(2, "max", "IRC7");
    Line(1, "JOIN #room");
    Line(2, "JOIN #room");
    TakeAll();
    // Copied before QUIT because the slot is released by it, and the line the room receives still
    // names the old Ident.
    const std::string ident = client(1).Ident;
    Line(1, c.line);
    EXPECT_EQ(Take(1), std::string("ERROR :Closing Link: lee[127.0.0.1] ") + c.closing + "\r\n");
    EXPECT_EQ(Take(2), ":lee!" + ident + " QUIT :" + c.roomLine + "\r\n");
    EXPECT_TRUE(Closed(1));
    EXPECT_FALSE(client(1).InUse);
    EXPECT_EQ(room(r).Members, 1);

    Line(2, "QUIT");  // the last member: the room is cleared
    EXPECT_TRUE(room(r).Name.empty());
    EXPECT_TRUE(DebugHas("** Clearing room ID=" + std::to_string(r)));
  }
}

TEST_F(ChatRegistration, IrcxAndNoop) {
  Connect(1);
  Line(1, "IRCX");
  EXPECT_EQ(Take(1), ":chat.test 800 * 1 0 GateKeeper,NTLM,ANON 512 ACCESS,PROP,LISTX\r\n");
  // The IRCX command alone is answered but does not choose a dialect; the client stays unknown.
  EXPECT_EQ(client(1).IRCVers, kUnknownDialect);
  Line(1, "NICK nora");
  Line(1, "NOOP");
  EXPECT_EQ(Take(1), "");
  // Three parameters are one too few and leave the client unregistered; four are accepted even
  // when none starts with a colon.
  Line(1, "USER a b c");  // three parameters
  EXPECT_EQ(Take(1), ":chat.test 461 nora USER :Not enough parameters\r\n");
  Line(1, "USER a b c d");  // no colon: the whole line is the full name
  EXPECT_EQ(client(1).UFullName, "USER a b c d");
}

}  // namespace
}  // namespace tarvelon::testing
