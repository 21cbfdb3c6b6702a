/*
 * Checks how rooms are joined, listed and left by feeding raw command lines to numbered client
 * slots and comparing the exact text each slot is sent back. A test adds its rooms and registers
 * its clients first, then sends commands with Line and reads the replies with Take. Output gathers
 * in a slot until it is taken, so a test either drops earlier lines with TakeAll or picks out the
 * part it checks. Some tests also read the debug log or the room and client records, to see what
 * the replies don't show.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/chat/chat_fixture.h"

namespace tarvelon::testing {
namespace {

class ChatRooms : public ChatFixture {
 protected:
  // Slots 2 to 6: IRCX, IRC5, IRC7, IRC8 and a client of unknown dialect.
  void FillRoomWithEveryDialect() {
    // The room has to exist before the joins below: JOIN on an unknown name is refused with 403
    // and doesn't create it.
    AddRoom("#Mix");
    RegisterIrc(2, "ircx");
    RegisterMsn(3, "five", "IRC5");
    RegisterMsn(4, "seven", "IRC7");
    RegisterMsn(5, "eight", "IRC8");
    RegisterUnknown(6, "unknown");
    for (int slot = 2; slot <= 6; ++slot) Line(slot, "JOIN #Mix");
    TakeAll();
  }
};

// The dialect of the receiver, not of the joiner, decides the form of the line. The room was added
// as #Mix, yet the members see #mix, the joiner's spelling.
TEST_F(ChatRooms, JoinLineReachesEachMemberInItsDialect) {
  FillRoomWithEveryDialect();
  RegisterMsn(8, "joiner", "IRC8");
  const std::string id = ":joiner!" + client(8).Ident + " JOIN ";
  Line(8, "JOIN #mix");
  EXPECT_EQ(Take(2), id + "#mix\r\n");
  EXPECT_EQ(Take(3), id + ":#mix\r\n");
  EXPECT_EQ(Take(4), id + "H,U,RX :#mix\r\n");
  EXPECT_EQ(Take(5), id + "H,U,RXB :#mix\r\n");
  EXPECT_EQ(Take(6), id + "#mix\r\n");
  std::vector<std::string> picks = DebugStarting("** ");
  // The setup joins were typed #Mix, so the lower-case name finds the start of this join. The
  // sends that follow run in rising slot order, 2 to 6, and the last "IRC8 Send" is the joiner's
  // own copy in slot 8.
  auto from = std::find(picks.begin(), picks.end(), "** Join for #mix - key=");
  std::vector<std::string> expected = {"** Join for #mix - key=",
                                       "** SendChannelProtocol",
                                       "** IRCX Send",
                                       "** IRC5 Send",
                                       "** IRC7 Send",
                                       "** IRC8 Send",
                                       "** Unknown Send",
                                       "** IRC8 Send"};
  // Has to stop the test on failure: if the entry isn't found the distance is 0, and the range
  // built next would run past the end.
  ASSERT_GE(picks.end() - from, static_cast<long>(expected.size()));
  EXPECT_EQ(std::vector<std::string>(from, from + expected.size()), expected);
}

// One format serves a whole reply, chosen by who asks: an IRC8 joiner sees H,U,RXB even before the
// plain client's name. IRC5 gets flags here although its JOIN lines carry none.
TEST_F(ChatRooms, NamesLinesPerJoinerDialect) {
  FillRoomWithEveryDialect();
  struct Case {
    const char* dialect;  // "" for a plain IRC client
    const char* entries;
  };
  // The joiner at slot 7 is listed first (highest slot first), five a line.
  const Case cases[] = {
      {"", "joiner unknown eight seven five "},
      {"IRC5", "H,U,RX,joiner H,U,RX,unknown H,U,RX,eight H,U,RX,seven H,U,RX,five "},
      {"IRC7", "H,U,RX,joiner H,U,RX,unknown H,U,RX,eight H,U,RX,seven H,U,RX,five "},
      {"IRC8", "H,U,RXB,joiner H,U,RXB,unknown H,U,RXB,eight H,U,RXB,seven H,U,RXB,five "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    if (*c.dialect) {
      RegisterMsn(7, "joiner", c.dialect);
    } else {
      RegisterIrc(7, "joiner");
    }
    Line(7, "JOIN #Mix");
    const std::string prefix = ":chat.test 353 joiner = #Mix :";
    // The services entry comes last, on a 353 line of its own and without the trailing space that
    // member names have. Six members thus give three lines: slots 7 to 3, then slot 2, then this
    // one.
    const std::string last = *c.dialect ? "H,A,G,.'-Services-" : ".'-Services-";
    const std::string ircxName = !*c.dialect                        ? "ircx "
                                 : std::string(c.dialect) == "IRC8" ? "H,U,RXB,ircx "
                                                                    : "H,U,RX,ircx ";
    std::string sent = Take(7);
    // Cuts off the joiner's own JOIN line. If no 353 line came, find gives npos and substr throws,
    // which fails the test.
    std::string names = sent.substr(sent.find(prefix));
    EXPECT_EQ(names, prefix + c.entries + "\r\n" + prefix + ircxName + "\r\n" + prefix + last +
                         "\r\n:chat.test 366 joiner #Mix :End of /NAMES list.\r\n");
    // Frees the nick and slot 7 for the next case, which again expects just the five original
    // members beside the joiner.
    Line(7, "QUIT");
    TakeAll();
  }
}

TEST_F(ChatRooms, FiveMembersNoneInSlotOneGiveAFullThenAnEmptyBatch) {
  // With the services entry shown, another 353 line would follow the names and blur the count of
  // batches.
  Restart([](ServerOptions& o) { o.ShowServices = false; });
  AddRoom("#five");
  // Slot 6 joins last, so its NAMES reply lists all five. The names run down from slot 6 and the
  // batch is full at slot 2, with slot 1 still below it: a second 353 line goes out empty.
  for (int slot = 2; slot <= 6; ++slot) {
    RegisterIrc(slot, "u" + std::to_string(slot));
    Line(slot, "JOIN #five");
  }
  const std::string prefix = ":chat.test 353 u6 = #five :";
  std::string sent = Take(6);
  EXPECT_EQ(sent.substr(sent.find(prefix)),
            prefix + "u6 u5 u4 u3 u2 \r\n" + prefix +
                "\r\n:chat.test 366 u6 #five :End of /NAMES list.\r\n");

  // With the fifth member in slot 1 there is no empty batch.
  Restart([](ServerOptions& o) { o.ShowServices = false; });
  AddRoom("#five");
  // Counts down so that slot 1 joins last and gets the full list. Here the fifth name falls on
  // slot 1, the lowest.
  for (int slot = 5; slot >= 1; --slot) {
    RegisterIrc(slot, "u" + std::to_string(slot));
    Line(slot, "JOIN #five");
  }
  const std::string prefix1 = ":chat.test 353 u1 = #five :";
  sent = Take(1);
  EXPECT_EQ(sent.substr(sent.find(prefix1)),
            prefix1 + "u5 u4 u3 u2 u1 \r\n:chat.test 366 u1 #five :End of /NAMES list.\r\n");
}

// The written refusals (a plain client gets RFC 2812's instead: PlainClients).
TEST_F(ChatRooms, KeysAndInviteOnly) {
  SetStrictDialect(true);
  int r = AddRoom("#keyed");
  room(r).MemberKey = "member";
  room(r).HostKey = "host";
  room(r).OwnerKey = "owner";
  RegisterIrc(1, "olga");
  // Neither the host key nor the owner key opens the room when it differs from the member key, and
  // the right key followed by another word is refused as well.
  for (const char* line :
       {"JOIN #keyed", "JOIN #keyed host", "JOIN #keyed owner", "JOIN #keyed member extra"}) {
    SCOPED_TRACE(line);
    Line(1, line);
    EXPECT_EQ(Take(1), ":chat.test 913 olga #keyed :No access\r\n");
  }
  EXPECT_TRUE(DebugHas("** Join for #keyed - key="));
  EXPECT_EQ(room(r).Members, 0);

  // No key is set on this room, so the refusal comes from its invite-only mode, the i.
  int open = AddRoom("#open", "nti");
  Line(1, "JOIN #open");
  EXPECT_EQ(Take(1), ":chat.test 913 olga #open :No access\r\n");

  // A key equal to the member, host and owner key at once: +o, then +q.
  int all = AddRoom("#all");
  room(all).MemberKey = room(all).HostKey = room(all).OwnerKey = "k";
  Line(1, "JOIN #all k");
  const std::string ident = client(1).Ident;
  std::string sent = Take(1);
  // The JOIN line and the names come first, so just the tail is compared: the modes have to follow
  // the end of the list.
  EXPECT_TRUE(sent.ends_with(":chat.test 366 olga #all :End of /NAMES list.\r\n:olga!" + ident +
                             " MODE #all +o olga\r\n:olga!" + ident + " MODE #all +q olga\r\n"));
  // Being made host and owner of a room leaves the client's own Level and staff flag unset.
  EXPECT_EQ(client(1).Level, 0);
  EXPECT_FALSE(client(1).IsStaff);
  (void)open;
}

TEST_F(ChatRooms, JoinAndPartRules) {
  int r = AddRoom("#Room");
  RegisterIrc(1, "pam");
  RegisterIrc(2, "quin");
  Line(1, "JOIN");
  EXPECT_EQ(Take(1), ":chat.test 461 pam JOIN :Not enough parameters\r\n");
  Line(1, "JOIN #none");
  EXPECT_EQ(Take(1), ":chat.test 403 pam #none :No such channel\r\n");
  Line(1, "JOIN #Room");
  Line(2, "JOIN #room");
  TakeAll();
  // A client already in a room gets 405 even when it names that same room again.
  Line(1, "JOIN #Room");
  EXPECT_EQ(Take(1), ":chat.test 405 pam #Room :You have joined too many channels\r\n");
  Line(1, "PART #nowhere");
  EXPECT_EQ(Take(1), ":chat.test 401 pam #nowhere :No such nick/channel\r\n");
  // The room must exist for 442: leaving a name that matches no room gives 401, as above.
  AddRoom("#other");
  Line(1, "PART #other");
  EXPECT_EQ(Take(1), ":chat.test 442 pam #other :You're not on that channel\r\n");

  // PART lines carry the spelling the client joined with: pam joined as #Room and types #ROOM
  // here, while quin, who joined as #room, is later shown leaving #room.
  const std::string partLine = ":pam!" + client(1).Ident + " PART #Room\r\n";
  Line(1, "PART #ROOM");
  EXPECT_EQ(Take(1), partLine);
  EXPECT_EQ(Take(2), partLine);
  EXPECT_EQ(client(1).RoomName, "");
  EXPECT_EQ(client(1).RoomOID, 0);
  EXPECT_EQ(room(r).Members, 1);

  // The last member leaving clears an unregistered room, so the JOIN after it finds nothing. Both
  // replies are read by the one Take below.
  Line(2, "PART #room");
  EXPECT_TRUE(DebugHas("** Clearing room ID=" + std::to_string(r)));
  Line(2, "JOIN #Room");
  EXPECT_EQ(Take(2), ":quin!" + client(2).Ident +
                         " PART #room\r\n:chat.test 403 quin #Room :No such channel\r\n");
}

TEST_F(ChatRooms, RegisteredRoomStaysAfterTheLastMemberLeaves) {
  int r = AddRoom("#reg");
  // Set before anyone leaves, since this flag is what keeps the empty room from being cleared when
  // the count falls to 0. The name still being there shows the record was kept.
  room(r).Registered = true;
  RegisterIrc(1, "rita");
  Line(1, "JOIN #reg");
  Line(1, "PART #reg");
  EXPECT_EQ(room(r).Name, "#reg");
  EXPECT_EQ(room(r).Members, 0);
}

}  // namespace
}  // namespace tarvelon::testing
