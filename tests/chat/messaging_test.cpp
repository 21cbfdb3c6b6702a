/*
 * Checks message delivery, MODE replies, and the information and operator commands on the chat
 * port, line by line and byte for byte. The fixture seats three clients of different dialects in
 * two rooms and puts a recording FakeServices behind the server. A test sends a line as one slot
 * and takes what the slots received; a Take that expects "" proves silence. Tests that pin the
 * plain behaviour turn strict_dialect on first, since the IRCX extensions would answer some of the
 * same lines differently.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/chat/chat_fixture.h"

namespace tarvelon::testing {
namespace {

// Services as the chat server sees it, switchable by the test.
class FakeServices : public ServicesHooks {
 public:
  // Two separate sinks: the tests find OPER on the control side and forwarded messages to
  // '-Services- on the pipe side. Text is appended, so one comparison also checks the order of
  // several sends.
  void SendToServices(std::string_view message) override { control += message; }
  void SendToPipe(std::string_view message) override { pipe += message; }
  bool ServicesAvailable() const override { return available; }
  bool ControlLinkConnected() const override { return controlOpen; }
  // Each event is logged as a letter, the slot and a space, so "C5 R5 " means slot 5 connected and
  // then changed room.
  void ClientConnected(int slot) override { events += "C" + std::to_string(slot) + " "; }
  void ClientDisconnected(int slot) override { events += "D" + std::to_string(slot) + " "; }
  void ClientRoomChanged(int slot) override { events += "R" + std::to_string(slot) + " "; }
  std::string control, pipe, events;
  // The two flags are independent: message forwarding is tested with available alone, OPER with
  // controlOpen alone.
  bool available = false;
  bool controlOpen = false;
};

class ChatMessaging : public ChatFixture {
 protected:
  // Leaves alice (slot 1, IRC8) and bob (slot 2, plain IRC) in #room and carl (slot 3, IRC5) in
  // #other. The hooks go in first, so events already holds these registrations and joins when a
  // test begins. TakeAll drops the join output that would otherwise spoil the first exact
  // comparison.
  void SetUp() override {
    server().SetServicesHooks(&services);
    AddRoom("#room");
    AddRoom("#other");
    RegisterMsn(1, "alice", "IRC8");
    RegisterIrc(2, "bob");
    RegisterMsn(3, "carl", "IRC5");
    Line(1, "JOIN #room");
    Line(2, "JOIN #room");
    Line(3, "JOIN #other");
    TakeAll();
  }
  // The server holds a pointer to services, a member that is destroyed before the ChatFixture
  // base, so the pointer has to be withdrawn here.
  void TearDown() override { server().SetServicesHooks(nullptr); }
  // Reads nickname and ident at the time of the call, so the expected prefix follows the slot's
  // current state.
  std::string Prefix(int slot) { return ":" + client(slot).NickName + "!" + client(slot).Ident; }
  FakeServices services;
};

TEST_F(ChatMessaging, RoomMessages) {
  SetStrictDialect(true);  // as written: no room modes stop a message
  Line(3, "PRIVMSG #room :hello");  // not a member: still delivered, not to the sender
  EXPECT_EQ(Take(1), Prefix(3) + " PRIVMSG #room :hello\r\n");
  EXPECT_EQ(Take(2), Prefix(3) + " PRIVMSG #room :hello\r\n");
  EXPECT_EQ(Take(3), "");

  // The message text is cut to 255 characters: of 300 sent, 45 are lost, and the sender is not
  // told.
  Line(1, "PRIVMSG #room :" + std::string(300, 'x'));
  EXPECT_EQ(Take(2), Prefix(1) + " PRIVMSG #room :" + std::string(255, 'x') + "\r\n");
  EXPECT_EQ(Take(1), "");

  // The room is found whatever the letter case, but the relayed line keeps the sender's spelling,
  // #ROOM.
  Line(2, "NOTICE #ROOM :note");
  EXPECT_EQ(Take(1), Prefix(2) + " NOTICE #ROOM :note\r\n");
  Line(2, "PRIVMSG #nowhere :x");
  EXPECT_EQ(Take(2), ":chat.test 401 bob #nowhere :No such nick/channel\r\n");
  Line(2, "PRIVMSG #room");
  EXPECT_EQ(Take(2), ":chat.test 461 bob PRIVMSG :Not enough parameters\r\n");
}

TEST_F(ChatMessaging, PrivateMessagesAndCtcpVersion) {
  // Without a colon there is no separate text, so the whole command line is delivered as the
  // message.
  Line(1, "PRIVMSG bob hello");
  EXPECT_EQ(Take(2), Prefix(1) + " PRIVMSG bob :PRIVMSG bob hello\r\n");
  // PRIVMSG to an unknown nickname is silent, while a NOTICE further down gets a 401.
  Line(1, "PRIVMSG nobody :x");
  EXPECT_EQ(Take(1), "");

  // The version in the answer is what follows "MSN-OCX!", here 9.02. The answer carries carl's
  // prefix although carl receives nothing.
  client(3).ClientVers = "MSN-OCX!9.02";
  Line(2, "PRIVMSG carl :\x01VERSION\x01");  // MSN target: the server answers
  EXPECT_EQ(Take(2), Prefix(3) + " NOTICE bob :\x01VERSION MSN Chat Control, version #9.02\r\n");
  EXPECT_EQ(Take(3), "");
  EXPECT_TRUE(DebugHas("(C=2; ctcp) \x01VERSION\x01"));

  Line(1, "PRIVMSG bob :\x01VERSION\x01");  // IRCX target: relayed
  EXPECT_EQ(Take(2), Prefix(1) + " PRIVMSG bob :\x01VERSION\x01\r\n");
  Line(2, "PRIVMSG carl :\x01PING 1\x01");  // other CTCP: relayed
  EXPECT_EQ(Take(3), Prefix(2) + " PRIVMSG carl :\x01PING 1\x01\r\n");

  // With the option off the server stops answering for MSN clients, and the same request reaches
  // carl.
  server().st.Options.VersionReplies = false;
  Line(2, "PRIVMSG carl :\x01VERSION\x01");
  EXPECT_EQ(Take(3), Prefix(2) + " PRIVMSG carl :\x01VERSION\x01\r\n");

  server().st.Options.VersionReplies = true;
  // The server also answers for this kind of client, here with nothing before the comma.
  RegisterUnknown(4, "dora");
  Line(2, "PRIVMSG dora :\x01VERSION\x01");
  EXPECT_EQ(Take(2), Prefix(4) + " NOTICE bob :\x01VERSION , unknown version\r\n");

  Line(2, "NOTICE nobody :x");
  EXPECT_EQ(Take(2), ":chat.test 401 bob PRIVMSG nobody :No such nick/channel\r\n");
  Line(2, "NOTICE carl :psst");
  EXPECT_EQ(Take(3), Prefix(2) + " NOTICE carl :psst\r\n");
}

TEST_F(ChatMessaging, ServicesForwardsAndDownReplies) {
  Line(1, "PRIVMSG '-Services- :help");
  EXPECT_EQ(Take(1),
            ":'-Services-!Services@chat.test PRIVMSG alice :Services are down! Please try again "
            "later\r\n");
  EXPECT_TRUE(DebugHas("** SendUserProtocol"));
  Line(2, "PRIVMSG '-Services- :help");
  EXPECT_EQ(Take(2), ":chat.test 440 bob :Services are down! Please try again later.\r\n");
  Line(1, "WHISPER #other '-Services- :hi");  // the sender's own room in the MSN form
  EXPECT_EQ(Take(1), ":'-Services-!Services@chat.test WHISPER #room alice :Services are down!\r\n");
  Line(2, "WHISPER #room '-Services- :hi");
  EXPECT_EQ(Take(2), ":chat.test 440 bob :Services are down!\r\n");
  // NOTICE gives '-Services- no special treatment: it is looked up like a nickname and not found.
  Line(2, "NOTICE '-Services- :x");
  EXPECT_EQ(Take(2), ":chat.test 401 bob PRIVMSG '-Services- :No such nick/channel\r\n");

  // Flipping the flag is enough, with no reconnect: both dialects' lines now go to the pipe with
  // the sender's prefix, and neither sender gets a reply.
  services.available = true;
  Line(1, "PRIVMSG '-Services- :help me");
  Line(2, "WHISPER #room '-Services- :hi");
  EXPECT_EQ(services.pipe, Prefix(1) + " PRIVMSG '-Services- :help me\r\n" + Prefix(2) +
                               " WHISPER #room '-Services- :hi\r\n");
  EXPECT_EQ(Take(1) + Take(2), "");
}

TEST_F(ChatMessaging, Whisper) {
  Line(1, "WHISPER #room carl :hi there");  // carl is in another room
  EXPECT_EQ(Take(3), Prefix(1) + " WHISPER #room carl :hi there\r\n");
  Line(1, "WHISPER #room carl");
  EXPECT_EQ(Take(1), ":chat.test 461 alice WHISPER :Not enough parameters\r\n");
  // The first word must name an existing room: both a word that is no room name and a missing room
  // give 403, even though carl is online.
  Line(1, "WHISPER nick carl :x");
  EXPECT_EQ(Take(1), ":chat.test 403 alice nick :No such channel\r\n");
  Line(1, "WHISPER #gone carl :x");
  EXPECT_EQ(Take(1), ":chat.test 403 alice #gone :No such channel\r\n");
  Line(1, "WHISPER #room nobody :x");
  EXPECT_EQ(Take(1), ":chat.test 401 nobody :No such nick/channel\r\n");
}

// "" and "*" stand for a client without a nickname; no message, reply or
// lookup finds a client by them: neither a connection whose nickname became
// "*" when a reply was expanded for it, nor one that has none yet.
TEST_F(ChatMessaging, PlaceholdersNameNobody) {
  Connect(4);
  Line(4, "IRCX");
  ASSERT_EQ(client(4).NickName, "*");
  Connect(5);
  TakeAll();
  struct Case {
    const char* line;
    const char* reply;  // to the sender
  };
  // Two spaces in a row make an empty target, so the cases come in pairs: "*" and then "". PRIVMSG
  // stays silent as for an unknown nickname, while the other commands answer 401.
  const Case cases[] = {
      {"PRIVMSG * :psst", ""},
      {"PRIVMSG  :psst", ""},
      {"NOTICE * :psst", ":chat.test 401 alice PRIVMSG * :No such nick/channel\r\n"},
      {"NOTICE  :psst", ":chat.test 401 alice PRIVMSG  :No such nick/channel\r\n"},
      {"WHISPER #room * :psst", ":chat.test 401 * :No such nick/channel\r\n"},
      {"WHISPER #room  :psst", ":chat.test 401  :No such nick/channel\r\n"},
      {"USERHOST *", ":chat.test 401 alice :No such nick/channel\r\n"},
      {"USERHOST ", ":chat.test 401 alice :No such nick/channel\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line(1, c.line);
    EXPECT_EQ(Take(1), c.reply);
    // The sender's reply alone would not show a misdelivery, so the "*" slot and the slot without
    // a nickname are checked too.
    EXPECT_EQ(Take(4), "");
    EXPECT_EQ(Take(5), "");
  }
  // The nickname rules still see the free slots' empty nickname.
  Line(4, "NICK ");
  EXPECT_EQ(Take(4), ":chat.test 433  :Nickname is already in use\r\n");
}

TEST_F(ChatMessaging, ModeReplies) {
  struct Case {
    int slot;
    bool subscriber;
    const char* line;
    const char* reply;
  };
  // The S flag shows while SubscriberMode is on, as for alice and bob; carl, the IRC5 client, sees
  // +nt even then, and alice does too once it is off. Replies repeat the room name as typed, as in
  // #Other.
  const Case cases[] = {
      {1, true, "MODE #room", ":chat.test 324 alice #room +Snt\r\n"},
      {2, true, "MODE #room", ":chat.test 324 bob #room +Snt\r\n"},
      {3, true, "MODE #room", ":chat.test 324 carl #room +nt\r\n"},
      {1, false, "MODE #room", ":chat.test 324 alice #room +nt\r\n"},
      {3, true, "MODE #Other", ":chat.test 324 carl #Other +nt\r\n"},
      {1, true, "MODE #room +o bob", ""},
      {1, true, "MODE bob", ""},
      {1, true, "MODE ISIRCX", ":chat.test 800 * 0 0 GateKeeper,NTLM,ANON 512 *\r\n"},
      {1, true, "MODE", ":chat.test 461 alice MODE :Not enough parameters\r\n"},
      {1, true, "MODES",
       ":chat.test NOTICE alice :Currently there are no modes supported. Sorry!\r\n"},
  };
  SetStrictDialect(true);  // as written: MODE changes nothing
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    server().st.Options.SubscriberMode = c.subscriber;
    Line(c.slot, c.line);
    EXPECT_EQ(Take(c.slot), c.reply);
  }
}

TEST_F(ChatMessaging, InformationAndOperatorCommands) {
  SetStrictDialect(true);  // as written: no KILL, TOPIC unknown
  Line(1, "USERHOST alice");
  EXPECT_EQ(Take(1), ":chat.test 302 alice :alice=+" +
                         client(1).Ident.substr(0, client(1).Ident.find('@')) + "@127.0.0.1\r\n");
  Line(1, "USERHOST ALICE");  // other letter case: from the lookup, whole ident
  EXPECT_EQ(Take(1), ":chat.test 302 alice :alice=+" + client(1).Ident + "\r\n");
  Line(1, "USERHOST nobody");
  EXPECT_EQ(Take(1), ":chat.test 401 alice :No such nick/channel\r\n");
  Line(1, "VERSION");
  EXPECT_EQ(Take(1),
            ":chat.test 351 alice :tarvelonServer Chat Server 0.1.1.20031107[1732-6GMT]\r\n");

  // OPER takes exactly two words; one and three are refused alike.
  for (const char* line : {"OPER u", "OPER u p x"}) {
    Line(1, line);
    EXPECT_EQ(Take(1), ":chat.test 461 alice OPER :Not enough parameters\r\n");
  }
  Line(1, "OPER admin secret");
  EXPECT_EQ(Take(1),
            ":chat.test NOTICE alice :You cannot be made an operator because services is "
            "malfunctioning.\r\n");
  // OPER depends on the control link, not on available, which is still false here. The forwarded
  // line adds C and the nickname before the two words, and the client hears nothing at once.
  services.controlOpen = true;
  Line(1, "OPER admin secret");
  EXPECT_EQ(Take(1), "");
  EXPECT_EQ(services.control, "OPER C alice admin secret\r\n");

  Line(1, "KILL bob");
  EXPECT_EQ(Take(1), ":chat.test NOTICE alice :Sorry! I didn't add /KILL for clients yet :(\r\n");
  // The 421 repeats the command in the case it was typed. An empty command is answered as well,
  // leaving two spaces before the colon.
  for (const char* command : {"LIST", "names", "Topic", "PING", ""}) {
    Line(1, command);
    EXPECT_EQ(Take(1), std::string(":chat.test 421 alice ") + command + " :Unknown command\r\n");
  }

  Line(1, "INFO");
  std::string info = Take(1);
  EXPECT_TRUE(info.starts_with(":chat.test 371 alice :\x1Ftarvelon\x02Server\x02 "));
  EXPECT_TRUE(info.ends_with("\r\n:chat.test 374 alice :End of /INFO list.\r\n"));
  // The eight lines include the closing 374; the same holds for the 25 of CREDITS below.
  EXPECT_EQ(std::count(info.begin(), info.end(), '\n'), 8);
  Line(1, "ABOUT");
  EXPECT_EQ(Take(1), info);
  Line(1, "CREDITS");
  std::string credits = Take(1);
  EXPECT_EQ(std::count(credits.begin(), credits.end(), '\n'), 25);
  EXPECT_TRUE(credits.ends_with(":chat.test 374 alice :End of /CREDITS list.\r\n"));
}

TEST_F(ChatMessaging, InfoAndCreditsMatchTheDirectoryBlocks) {
  rec().ConnectDir(1);
  // Sends one line as directory slot 1 and returns the reply with the directory's server name
  // replaced by the chat server's, so any remaining difference lies in the block itself.
  auto directory = [&](const std::string& text) {
    rec().engine->directory().HandleDirectoryLine(text, 1);
    std::string sent = transport().Take(Side::Directory, 1);
    ReplaceAll(sent, "dir.test", "chat.test");
    return sent;
  };
  // The blocks carry the client's nickname, so both sides must use the same one. Taking the reply
  // here also keeps it out of the next comparison.
  directory("NICK alice");
  Line(1, "ABOUT");
  EXPECT_EQ(Take(1), directory("ABOUT"));
  Line(1, "CREDITS");
  EXPECT_EQ(Take(1), directory("CREDITS"));
}

TEST_F(ChatMessaging, ClientEventsAtTheirPoints) {
  // Drops the events that SetUp's three registrations and joins recorded.
  services.events.clear();
  RegisterMsn(5, "eve", "IRC7");
  Line(5, "JOIN #room");
  Line(5, "PART #room");
  Line(5, "QUIT :bye");
  RegisterIrc(6, "fay");
  Line(6, "QUIT");
  // eve gives C5 on registering, R5 for JOIN, R5 for PART and D5 for QUIT, with no third R5
  // because she had already left the room. fay never joins, so C6 is followed directly by D6.
  EXPECT_EQ(services.events, "C5 R5 R5 D5 C6 D6 ");
}

}  // namespace
}  // namespace tarvelon::testing
