#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/chat/chat_fixture.h"

namespace tarvelon::testing {
namespace {

// The member index must always name exactly the slots a scan of every chat
// slot finds, whatever sequence of joins, parts, quits, nick changes, slot
// releases and service stops led there.
class RoomIndex : public ChatFixture {
 protected:
  std::vector<int> Scan(const std::string& room) {
    std::vector<int> slots;
    for (int slot = 1; slot <= server().st.ChatLimit(); ++slot) {
      const std::string& name = client(slot).RoomName;
      if (!name.empty() && EqualsNoCase(name, room)) slots.push_back(slot);
    }
    return slots;
  }
};

TEST_F(RoomIndex, MatchesAPlainScanUnderRandomOperations) {
  const std::vector<std::string> rooms = {"#a", "#b", "%#c", "#\xE9t\xE9"};
  const std::vector<std::string> spellings = {"#a",  "#A",         "#b",         "#B",   "%#c",
                                              "%#C", "#\xE9t\xE9", "#\xC9T\xC9", "#none"};
  for (const auto& name : rooms) AddRoom(name);
  std::mt19937 random(20031107);
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  constexpr int kSlots = 24;
  size_t largestRoom = 0;

  for (int step = 0; step < 4000; ++step) {
    const int slot = 1 + pick(kSlots);
    ClientRecord& c = client(slot);
    const int op = pick(9);
    // Lines only come from slots in use, as the line framing delivers them.
    if (op >= 2 && op <= 6 && !c.InUse) continue;
    switch (op) {
      case 0:
      case 1:
        if (!c.InUse) RegisterMsn(slot, "n" + std::to_string(slot), pick(2) ? "IRC8" : "IRC5");
        break;
      case 2:
      case 3:
        // Rooms come back when a cleared one is needed again.
        for (const auto& name : rooms) {
          if (!server().FindRoom(name)) AddRoom(name);
        }
        Line(slot, "JOIN " + spellings[pick(static_cast<int>(spellings.size()))]);
        break;
      case 4:
        Line(slot, "PART " + (c.RoomName.empty() ? std::string("#a") : ToUpper(c.RoomName)));
        break;
      case 5:
        Line(slot, pick(2) ? "QUIT" : "QUIT :bye");
        break;
      case 6:
        Line(slot, "NICK m" + std::to_string(step));
        break;
      case 7:
        server().ClearChatSlot(slot);
        break;
      case 8:
        if (pick(40) == 0) {
          server().StopService();
          server().StartService();
        } else {
          server().ClearRoom(1 + pick(static_cast<int>(rooms.size())));
        }
        break;
    }
    for (const auto& name : spellings) {
      ASSERT_EQ(server().RoomMemberSlots(name), Scan(name))
          << "step " << step << " op " << op << " slot " << slot << " room " << name;
    }
    largestRoom = std::max(largestRoom, server().RoomMemberSlots("#a").size());
    TakeAll();
  }
  EXPECT_GE(largestRoom, 5u);  // the operations did build real rooms
}

TEST_F(RoomIndex, SendToRoomReachesMembersInAscendingOrderByName) {
  AddRoom("#Room");
  for (int slot : {5, 2, 9}) {
    RegisterMsn(slot, "p" + std::to_string(slot), "IRC8");
    Line(slot, slot == 2 ? "JOIN #ROOM" : "JOIN #room");
  }
  TakeAll();
  server().SendToRoom("x\r\n", "#rOOM");
  EXPECT_EQ(
      DebugStarting("(C="),
      (std::vector<std::string>{"(C=2; outgoing) x", "(C=5; outgoing) x", "(C=9; outgoing) x"}));
}

// ResetTo builds every index and kept count from the tables it is given: back
// to a copy of the start, nothing is found; back to a copy of a busy moment,
// everything is found as it was.
TEST_F(RoomIndex, ResetToRebuildsTheIndexesFromTheTables) {
  const ServerState start = server().st;
  AddRoom("#a");
  AddRoom("#B");
  RegisterMsn(2, "alice", "IRC8");
  RegisterMsn(4, "bob", "IRC5");
  RegisterIrc(5, "carol");
  Line(2, "JOIN #a");
  Line(4, "JOIN #a");
  Line(5, "JOIN #b");
  server().SetStaff(4, true, 1);
  const ServerState busy = server().st;
  auto snapshot = [this] {
    Server& s = server();
    return std::vector<int>{s.FindChatClient("ALICE"), s.FindChatClient("bob"),
                            s.FindChatClient("carol"), s.FindRoom("#A"), s.FindRoom("#b"),
                            s.CountChatUsers(), s.CountStaff(), s.CountRooms(),
                            static_cast<int>(s.RoomMemberSlots("#A").size()),
                            static_cast<int>(s.RoomMemberSlots("#b").size())};
  };
  // alice, bob, carol; #a, #b; users, staff, rooms; members of #a, #b
  const std::vector<int> busyFigures = {2, 4, 5, 1, 2, 3, 1, 2, 2, 1};

  server().ResetTo(start);
  EXPECT_EQ(snapshot(), std::vector<int>(10, 0));
  for (int slot : {2, 4, 5}) EXPECT_TRUE(Closed(slot));

  server().ResetTo(busy);
  EXPECT_EQ(snapshot(), busyFigures);
  EXPECT_EQ(server().RoomMemberSlots("#a"), (std::vector<int>{2, 4}));
}

}  // namespace
}  // namespace tarvelon::testing
