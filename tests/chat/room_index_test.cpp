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

}  // namespace
}  // namespace tarvelon::testing
