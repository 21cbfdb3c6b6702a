/*
 * Checks how messages from Services on the control link are split and acted on. One read is cut
 * into messages, and each is then handled by its first word: OPEROK grants staff status, a level
 * and a nickname, BROADCAST sends a notice to clients in rooms, and ERR shuts both links down. The
 * tests pass a message in and then look at the client record, the lines sent to each client and
 * the log. Line ends matter throughout, because a message keeps its own.
 */
#include <gtest/gtest.h>

#include <regex>

#include "services/control_messages.h"
#include "tests/services/services_fixture.h"

namespace tarvelon {
namespace {

using testing::ServicesFixture;

constexpr const char* kOper = " :You are now an IRC Operator\r\n";

TEST(ControlRead, EachMessageKeepsItsOwnLineEnd) {
  EXPECT_EQ(SplitControlRead("OPEROK C a b 1\r\nBROADCAST C :x\r\n"),
            (std::vector<std::string>{"OPEROK C a b 1\r\n", "BROADCAST C :x\r\n"}));
  // A lone LF ends a message too, and a last piece without a line end still counts as a message.
  EXPECT_EQ(SplitControlRead("ERR\nPONG"), (std::vector<std::string>{"ERR\n", "PONG"}));
  EXPECT_EQ(SplitControlRead("OPEROK C a b 0"), (std::vector<std::string>{"OPEROK C a b 0"}));
  EXPECT_TRUE(SplitControlRead("").empty());
}

// The field and the field plus one must both fit. 32766 gives 32767, but 32767 would give 32768
// and is refused; -32769 is refused although adding one would bring it back into range. Spaces and
// line ends around the number are accepted.
TEST(GrantedLevel, WholeNumbersPlusOneThatFitSixteenBits) {
  struct Case {
    const char* field;
    std::optional<int32_t> level;
  } cases[] = {
      {"3\r\n", 4},  {" 2 ", 3},         {"0\r\n", 1},          {"-1", 0},
      {"32766", 32767}, {"-32768", -32767}, {"32767", std::nullopt}, {"-32769", std::nullopt},
      {"x", std::nullopt}, {"", std::nullopt}, {"\r\n", std::nullopt}, {"1.5", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseGrantedLevel(c.field), c.level) << c.field;
}

class ControlMessagesTest : public ServicesFixture {};

TEST_F(ControlMessagesTest, DirectoryGrantMatchesTheNicknameWithItsCase) {
  Dir(1, "bob");
  ClientRecord& bob = Dir(2, "Bob");
  // Neither of these two may grant anything: directory nicknames are compared with their case, and
  // the side letter must be a capital D.
  Control("OPEROK D BOB 'Bob 3\r\n");
  Control("OPEROK d Bob 'Bob 3\r\n");
  EXPECT_FALSE(bob.IsStaff);
  EXPECT_EQ(TakeDir(2), "");

  Control("OPEROK D Bob 'Bob 3\r\n");
  EXPECT_TRUE(bob.IsStaff);
  EXPECT_EQ(bob.Level, 4);
  EXPECT_EQ(bob.NickName, "'Bob");
  // The NICK line still comes from the old nickname, while the 381 reply already addresses the new
  // one.
  EXPECT_EQ(TakeDir(2),
            ":Bob!Bob@GateKeeper NICK :'Bob\r\n:dir.test 381 'Bob" + std::string(kOper));
  EXPECT_EQ(TakeDir(1), "");
  EXPECT_FALSE(server().st.DirClients[1].IsStaff);
  // Written straight to the connection: only the incoming message is traced.
  EXPECT_FALSE(Logged("381"));
  EXPECT_TRUE(Logged("SERVICES<- OPEROK D Bob 'Bob 3\r\n"));
}

TEST_F(ControlMessagesTest, AGrantNeverLandsOnAFreeSlot) {
  // The double space makes the nickname field empty, which equals the empty nickname of a free
  // slot. Without a guard the grant would land on the first unused record.
  Control("OPEROK D  'Ghost 3\r\n");
  Control("OPEROK C  'Ghost 3\r\n");
  for (int slot = 1; slot <= 3; ++slot) {
    EXPECT_FALSE(server().st.DirClients[slot].IsStaff);
    EXPECT_EQ(server().st.DirClients[slot].NickName, "");
    EXPECT_FALSE(server().st.ChatClients[slot].IsStaff);
    EXPECT_EQ(server().st.ChatClients[slot].NickName, "");
  }
}

TEST_F(ControlMessagesTest, ChatGrantOutsideARoomGivesUserModes) {
  ClientRecord& alice = Chat(1, "alice");
  // Unlike on the directory side, chat nicknames match in any case, so ALICE finds alice.
  Control("OPEROK C ALICE 'Alice 3\r\n");
  EXPECT_TRUE(alice.IsStaff);
  EXPECT_EQ(alice.Level, 4);
  EXPECT_EQ(alice.NickName, "'Alice");
  EXPECT_EQ(Take(1),
            ":alice!alice@GateKeeper NICK :'Alice\r\n"
            ":'Alice!alice@GateKeeper MODE 'Alice +aqoO\r\n"
            ":chat.test 381 'Alice" + std::string(kOper));
}

TEST_F(ControlMessagesTest, ChatGrantInARoomTellsTheRoomBeforeTheNickLine) {
  ClientRecord& alice = Chat(1, "alice", "%#Lobby");
  // Differs from alice's room only in case, and bob still hears her lines: room names are matched
  // without case.
  Chat(2, "bob", "%#lobby");
  Chat(3, "carol", "%#Other");
  Chat(4, "dave");
  Control("OPEROK C alice 'Alice 2\r\n");
  // The MODE lines name her as alice, the nickname the room knows until the NICK line arrives.
  // Sent after it, they would refer to a name the members no longer see.
  const std::string roomLines =
      ":alice!alice@GateKeeper MODE %#Lobby +a alice\r\n"
      ":alice!alice@GateKeeper MODE %#Lobby +q alice\r\n"
      ":alice!alice@GateKeeper NICK :'Alice\r\n";
  EXPECT_EQ(Take(2), roomLines);
  EXPECT_EQ(Take(1), roomLines + ":chat.test 381 'Alice" + kOper);
  EXPECT_EQ(Take(3), "");
  EXPECT_EQ(Take(4), "");
  EXPECT_EQ(alice.Level, 3);
  // The announced +q is the member's status in its room (room powers).
  EXPECT_EQ(alice.RoomStatus, MemberStatus::Owner);
}

TEST_F(ControlMessagesTest, ThePresentNicknameGetsARandomSuffix) {
  ClientRecord& alice = Chat(1, "alice");
  // Alice equals the present nickname apart from case, so a number from 1 to 1000 is added to make
  // the new one differ.
  Control("OPEROK C alice Alice 1\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(alice.NickName, m, std::regex("Alice([1-9][0-9]{0,3})")))
      << alice.NickName;
  EXPECT_LE(std::stoi(m[1]), 1000);
  EXPECT_EQ(Take(1).find(":alice!alice@GateKeeper NICK :" + alice.NickName + "\r\n"), 0u);
}

TEST_F(ControlMessagesTest, ABareZeroOnlyMarksStaff) {
  ClientRecord& alice = Chat(1, "alice");
  alice.Level = 1;
  // The message has no line end, so the level field is exactly "0". That case stops after marking
  // staff: no new nickname and no line to the client.
  Control("OPEROK C alice 'Alice 0");
  EXPECT_TRUE(alice.IsStaff);
  EXPECT_EQ(alice.Level, 1);
  EXPECT_EQ(alice.NickName, "alice");
  EXPECT_EQ(Take(1), "");
}

TEST_F(ControlMessagesTest, ABadLevelStillGrantsTheRest) {
  ClientRecord& alice = Chat(1, "alice");
  alice.Level = 2;
  // 32767 plus one doesn't fit, so the old level 2 stays while the nickname and the 381 reply go
  // ahead.
  Control("OPEROK C alice 'Alice 32767\r\n");
  EXPECT_TRUE(alice.IsStaff);
  EXPECT_EQ(alice.Level, 2);
  EXPECT_EQ(alice.NickName, "'Alice");
  EXPECT_NE(Take(1).find(" 381 'Alice"), std::string::npos);
}

TEST_F(ControlMessagesTest, IgnoredGrants) {
  ClientRecord& alice = Chat(1, "alice");
  // In order: no level field, an unknown nickname, a lower-case side letter, an unknown side
  // letter, and no space after the command.
  for (const char* message : {"OPEROK C alice 'Alice\r\n", "OPEROK C nobody 'X 3\r\n",
                              "OPEROK c alice 'Alice 3\r\n", "OPEROK X alice 'Alice 3\r\n",
                              "OPEROKC alice 'Alice 3\r\n"}) {
    Control(message);
    EXPECT_FALSE(alice.IsStaff) << message;
  }
  EXPECT_EQ(Take(1), "");
}

TEST_F(ControlMessagesTest, BroadcastReachesOnlyClientsInRooms) {
  Chat(1, "alice", "%#Lobby");
  Chat(2, "bob", "%#Other");
  Chat(3, "carol");
  Control("BROADCAST C :Server restarts soon\r\n");
  // The message's own line end stays part of the text.
  EXPECT_EQ(Take(1), ":chat.test NOTICE %#Lobby :Server restarts soon\r\n\r\n");
  EXPECT_EQ(Take(2), ":chat.test NOTICE %#Other :Server restarts soon\r\n\r\n");
  EXPECT_EQ(Take(3), "");

  // With no colon to mark the text, the whole message is sent as the notice.
  Control("BROADCAST C hello");
  EXPECT_EQ(Take(1), ":chat.test NOTICE %#Lobby :BROADCAST C hello\r\n");
  Control("BROADCAST c :lower\r\n");
  EXPECT_EQ(Take(1), "");
  // The text is cut to 255 characters before the server adds its own line end, so the line still
  // ends properly.
  Control("BROADCAST C :" + std::string(300, 'x'));
  EXPECT_EQ(Take(1), ":chat.test NOTICE %#Lobby :" + std::string(255, 'x') + "\r\n");
}

TEST_F(ControlMessagesTest, PongIsNeverTracedButEverythingElseIs) {
  Control("PONG\r\n");
  // Any message that begins with PONG in capitals is left out of the trace, not just the bare
  // word.
  Control("PONGS and more\r\n");
  Control("pong\r\n");
  Control("WHATEVER 1\r\n");
  EXPECT_FALSE(Logged("PONG"));
  EXPECT_TRUE(Logged("SERVICES<- pong\r\n"));
  EXPECT_TRUE(Logged("SERVICES<- WHATEVER 1\r\n"));
}

TEST_F(ControlMessagesTest, ErrInAnyCaseClosesBothLinks) {
  for (const char* message : {"ERR\r\n", "err", "Err more"}) {
    // Each message closes both links, so they are opened again for the next one; the check below
    // makes sure that Closed is the message's doing.
    link().StartServices();
    ASSERT_EQ(link().ControlState(), LoopbackLink::State::Listening);
    Control(message);
    EXPECT_EQ(link().ControlState(), LoopbackLink::State::Closed) << message;
    EXPECT_EQ(link().PipeState(), LoopbackLink::State::Closed) << message;
  }
  EXPECT_NE(Alerts().find("Services has encountered a fatal error and has been shut down."),
            std::string::npos);
}

}  // namespace
}  // namespace tarvelon
