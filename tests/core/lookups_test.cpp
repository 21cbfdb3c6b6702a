/*
 * Drives a Server with small tables through its slot, room and nickname lookups, and checks the
 * answers as slots are taken, renamed and released. Slots count from 1, which leaves 0 to mean
 * "not found" or "table full". Two randomized tests change the tables step by step and compare the
 * server's answers with a plain loop over the same records. The last test follows connection
 * identities through a release, a new connection and a reset.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/text.h"
#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using testing::RecordedEngine;

// The limits are low enough for a test to fill a whole table and see the answer 0.
RecordedEngine SmallTables() {
  return RecordedEngine([](ServerOptions& o) {
    o.MaxChat = 3;
    o.MaxDir = 2;
    o.MaxRooms = 3;
  });
}

TEST(Lookups, EmptyNamesMatchFreeSlots) {
  RecordedEngine e = SmallTables();
  Server& s = e.server();
  s.NameRoom(1, "#a");
  EXPECT_EQ(s.FindRoom(""), 2);  // the first free room
  EXPECT_FALSE(s.RoomExists(""));
  EXPECT_TRUE(s.RoomExists("#A"));
  EXPECT_FALSE(s.RoomExists("#b"));
  // The log quotes the name as it was asked for, "#A", although the room is stored as "#a".
  EXPECT_NE(e.dir.Read("debug.log").find("** looking for room '#A'"), std::string::npos);
  EXPECT_NE(e.dir.Read("debug.log").find("** #A found"), std::string::npos);
  EXPECT_NE(e.dir.Read("debug.log").find("** room is null"), std::string::npos);

  for (int slot = 1; slot <= 3; ++slot) {
    // The question comes before the slot is filled: in the third round slot 3 still has an empty
    // nickname to match. Once it is named too, the empty name finds nothing.
    EXPECT_TRUE(s.NickInUse(""));  // some slot is still free
    e.ConnectChat(slot);
    s.SetChatNick(slot, "n" + std::to_string(slot));
  }
  EXPECT_FALSE(s.NickInUse(""));
  EXPECT_EQ(s.FindChatClient("N2"), 2);
  EXPECT_EQ(s.UserHost("nobody"), "");
  s.st.ChatClients[2].Ident = "X@GateKeeper";
  // The host text starts with the stored spelling "n2", not the "N2" that was asked for.
  EXPECT_EQ(s.UserHost("N2"), "n2=+X@GateKeeper");
}

// The search for a free slot starts above the taken ones; whatever order
// the clients leave in, the next connection still gets the lowest free slot.
TEST(Lookups, TheLowestFreeSlotWhateverOrderTheSlotsAreReleasedIn) {
  struct Case {
    std::vector<int> released;
    std::vector<int> taken;  // the slots the next connections get, in turn
  };
  // With {3, 1} released only slot 2 stays taken, so the next connections get 1 and then 3, and
  // the 0 at the end means the table is full again.
  const Case cases[] = {
      {{3, 1}, {1, 3, 0}},
      {{1, 3}, {1, 3, 0}},
      {{2}, {2, 0}},
      {{3, 2, 1}, {1, 2, 3, 0}},
  };
  for (const Case& test : cases) {
    RecordedEngine e = SmallTables();
    Server& s = e.server();
    // The search does not reserve a slot, so each one found is connected before the next search.
    for (int slot = 1; slot <= 3; ++slot) e.ConnectChat(s.FindFreeChatSlot());
    for (int slot : test.released) s.ClearChatSlot(slot);
    for (int want : test.taken) {
      int slot = s.FindFreeChatSlot();
      EXPECT_EQ(slot, want) << ::testing::PrintToString(test.released);
      // A 0 is the full table's answer and not a slot to connect.
      if (slot > 0) e.ConnectChat(slot);
    }
  }
  // Directory slots likewise.
  RecordedEngine e = SmallTables();
  Server& s = e.server();
  e.ConnectDir(s.FindFreeDirSlot());
  e.ConnectDir(s.FindFreeDirSlot());
  EXPECT_EQ(s.FindFreeDirSlot(), 0);
  s.ClearDirSlot(1);
  EXPECT_EQ(s.FindFreeDirSlot(), 1);
}

TEST(Lookups, LowestFreeSlotIsReusedAndReleaseKeepsTheSpecifiedFields) {
  RecordedEngine e = SmallTables();
  Server& s = e.server();
  for (int slot = 1; slot <= 3; ++slot) e.ConnectChat(slot);
  EXPECT_EQ(s.FindFreeChatSlot(), 0);
  // The reference stays bound to slot 2's record, so the checks below see what the release left in
  // it.
  ClientRecord& c = s.st.ChatClients[2];
  s.SetChatNick(2, "bob");
  c.WaitNick = true;
  c.RoomOID = 2;
  c.AuthMethod = 3;
  c.DisablePong = true;
  s.SetStaff(2, true, 3);
  c.IRCVers = 1;
  s.ClearChatSlot(2);
  EXPECT_EQ(s.FindFreeChatSlot(), 2);
  EXPECT_EQ(c.NickName, "");
  EXPECT_FALSE(c.InUse);
  EXPECT_FALSE(c.IsStaff);
  EXPECT_EQ(c.IRCVers, 0);
  EXPECT_EQ(c.Level, 0);
  EXPECT_EQ(c.SockID, 0);
  // These four fields keep the values set above, while those checked before them went back to
  // empty, false or 0.
  EXPECT_TRUE(c.WaitNick);
  EXPECT_EQ(c.RoomOID, 2);
  EXPECT_EQ(c.AuthMethod, 3);
  EXPECT_TRUE(c.DisablePong);
}

TEST(Lookups, CountsAndThePeak) {
  RecordedEngine e = SmallTables();
  Server& s = e.server();
  // Starting from 1, the second connection lifts the peak to 2, and it must stay there when a
  // client leaves.
  s.st.PeakUsers = 1;
  e.ConnectChat(1);
  e.ConnectChat(3);
  s.SetStaff(3, true, 0);
  EXPECT_EQ(s.CountChatUsers(), 2);
  EXPECT_EQ(s.st.PeakUsers, 2);
  EXPECT_EQ(s.CountStaff(), 1);
  s.ClearChatSlot(1);
  EXPECT_EQ(s.CountChatUsers(), 1);
  EXPECT_EQ(s.st.PeakUsers, 2);
  s.NameRoom(3, "%#x");
  EXPECT_EQ(s.CountRooms(), 1);
  // Room 3 is the only named one, so the lowest free room is still 1.
  EXPECT_EQ(s.FindFreeRoom(), 1);
  EXPECT_EQ(s.IRC7Profile(3), "G");
  EXPECT_EQ(s.IRC8Profile(1), "RXB");
}

TEST(Lookups, ClearRoomWritesTheDebugLineAndFreesTheRoom) {
  RecordedEngine e = SmallTables();
  Server& s = e.server();
  s.st.Rooms[2] = RoomRecord{};
  s.NameRoom(2, "#x");
  // With the member count at 1, a single leave brings it to 0, and that is what clears the room.
  s.st.Rooms[2].Members = 1;
  s.LeaveRoomCount(2);
  EXPECT_EQ(s.st.Rooms[2].Name, "");
  EXPECT_NE(e.dir.Read("debug.log").find("** Clearing room ID=2\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvelon

namespace tarvelon {
namespace {

// The kept counts and the room index answer exactly as plain scans of the
// tables would, through any mix of changes.
TEST(Lookups, KeptCountsAndRoomIndexAgreeWithPlainScans) {
  RecordedEngine e([](ServerOptions& o) {
    o.MaxChat = 12;
    o.MaxRooms = 6;
  });
  Server& s = e.server();
  // A fixed seed repeats the same sequence on every run, so the step printed by a failure can be
  // reached again.
  std::mt19937 random(7);
  const char* names[] = {"#a", "#A", "%#b", "#c", "%#Lobby", "#d"};
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  for (int step = 0; step < 5000; ++step) {
    int slot = 1 + pick(12);
    int room = 1 + pick(6);
    switch (pick(5)) {
      case 0: if (!s.st.ChatClients[slot].InUse) s.TakeChatSlot(slot, "127.0.0.1"); break;
      // Clearing and the staff change below also hit slots that are already free, so a kept count
      // must not move for a client it never counted.
      case 1: s.ClearChatSlot(slot); break;
      case 2: s.SetStaff(slot, pick(2) == 0, pick(4)); break;
      case 3: {
        std::string name = names[pick(6)];
        // A name goes only to an unnamed room, and only if no room has it in any case: with "#a"
        // taken, "#A" is skipped. At most one room can therefore match a name in the scan below.
        if (s.st.Rooms[room].Name.empty() && !s.RoomExists(name)) s.NameRoom(room, name);
        break;
      }
      case 4: s.ClearRoom(room); break;
    }
    int users = 0, staff = 0, rooms = 0;
    for (int i = 1; i <= 12; ++i) {
      users += s.st.ChatClients[i].InUse;
      // A free slot may carry the staff flag, because the change above does not look at InUse;
      // only slots in use count as staff.
      staff += s.st.ChatClients[i].InUse && s.st.ChatClients[i].IsStaff;
    }
    for (int i = 1; i <= 6; ++i) rooms += !s.st.Rooms[i].Name.empty();
    ASSERT_EQ(s.CountChatUsers(), users) << step;
    ASSERT_EQ(s.CountStaff(), staff) << step;
    ASSERT_EQ(s.CountRooms(), rooms) << step;
    for (const char* name : names) {
      int scanned = 0;
      // The loop stops at the first match, so the lowest room is expected, and 0 when there is
      // none.
      for (int i = 1; i <= 6 && !scanned; ++i) {
        if (EqualsNoCase(s.st.Rooms[i].Name, name)) scanned = i;
      }
      ASSERT_EQ(s.FindRoom(name), scanned) << step << " " << name;
    }
  }
  // A limit lowered below the tables: the counts follow the limit.
  s.st.Options.MaxChat = 3;
  int users = 0;
  for (int i = 1; i <= 3; ++i) users += s.st.ChatClients[i].InUse;
  EXPECT_EQ(s.CountChatUsers(), users);
}

}  // namespace
}  // namespace tarvelon

namespace tarvelon {
namespace {

TEST(Lookups, NicknameIndexAgreesWithThePlainScan) {
  RecordedEngine e([](ServerOptions& o) { o.MaxChat = 10; });
  Server& s = e.server();
  std::mt19937 random(11);
  // The list holds names that differ only in case, in ASCII and in Windows-1252 (E9 and C9), and
  // the empty name that unnamed slots match. Unlike rooms, several slots may get the same nickname
  // here, so the index has to return the lowest of them even after that one is cleared or renamed.
  const char* nicks[] = {"bob", "BOB", "alice", "*", "\xE9mile", "\xC9MILE", ""};
  for (int step = 0; step < 5000; ++step) {
    int slot = 1 + static_cast<int>(random() % 10);
    switch (random() % 3) {
      case 0: s.SetChatNick(slot, nicks[random() % 7]); break;
      case 1: s.ClearChatSlot(slot); break;
      case 2: if (!s.st.ChatClients[slot].InUse) s.TakeChatSlot(slot, "127.0.0.1"); break;
    }
    // The remainder is 0 to 7, so at steps 999, 1999 and so on the limit moves to between 3 and
    // 10. Nicknames are still set in slots above it, and those must not be found until the limit
    // covers them again.
    if (step % 1000 == 999) s.st.Options.MaxChat = static_cast<int16_t>(3 + random() % 8);
    for (const char* nick : nicks) {
      int scanned = 0;
      for (int i = 1; i <= s.st.ChatLimit() && !scanned; ++i) {
        if (EqualsNoCase(s.st.ChatClients[i].NickName, nick)) scanned = i;
      }
      ASSERT_EQ(s.FindChatClient(nick), scanned) << step << " '" << nick << "'";
    }
  }
}

// What answers a connection later names it by ConnectionIdOf; the identity
// never comes back, neither when the slot is taken again nor after a reset.
TEST(ConnectionIds, AnIdentityIsNeverReused) {
  RecordedEngine e = SmallTables();
  Server& s = e.server();
  e.ConnectChat(1);
  e.ConnectDir(1);
  const ConnectionId first = s.ConnectionIdOf(Side::Chat, 1);
  const ConnectionId dir = s.ConnectionIdOf(Side::Directory, 1);
  EXPECT_TRUE(s.IsCurrent(first));
  EXPECT_TRUE(s.IsCurrent(dir));
  // Both connections sit in slot 1, so the side has to be enough to tell them apart.
  EXPECT_NE(first, dir);
  s.ReleaseChatClient(1, LeaveReason::Gone(s.st.ChatClients[1], ""));
  EXPECT_FALSE(s.IsCurrent(first));
  EXPECT_FALSE(s.IsCurrent(s.ConnectionIdOf(Side::Chat, 1)));  // a free slot names nobody
  e.ConnectChat(1);
  const ConnectionId second = s.ConnectionIdOf(Side::Chat, 1);
  // The slot number is the same for both connections, so something else in the identity must make
  // the old one stale.
  EXPECT_EQ(second.slot, first.slot);
  EXPECT_FALSE(s.IsCurrent(first));
  EXPECT_TRUE(s.IsCurrent(second));
  // Resetting to the server's own state keeps both clients in their slots but ends their
  // identities; asking again for the same slots gives new, current ones.
  s.ResetTo(s.st);
  EXPECT_TRUE(s.st.ChatClients[1].InUse);
  EXPECT_FALSE(s.IsCurrent(second));
  EXPECT_TRUE(s.IsCurrent(s.ConnectionIdOf(Side::Chat, 1)));
  EXPECT_TRUE(s.IsCurrent(s.ConnectionIdOf(Side::Directory, 1)));
  EXPECT_FALSE(s.IsCurrent(dir));
}

}  // namespace
}  // namespace tarvelon
