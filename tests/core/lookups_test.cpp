#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using testing::RecordedEngine;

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
  s.st.Rooms[1].Name = "#a";
  EXPECT_EQ(s.FindRoom(""), 2);  // the first free room
  EXPECT_FALSE(s.RoomExists(""));
  EXPECT_TRUE(s.RoomExists("#A"));
  EXPECT_FALSE(s.RoomExists("#b"));
  EXPECT_NE(e.dir.Read("debug.log").find("** looking for room '#A'"), std::string::npos);
  EXPECT_NE(e.dir.Read("debug.log").find("** #A found"), std::string::npos);
  EXPECT_NE(e.dir.Read("debug.log").find("** room is null"), std::string::npos);

  for (int slot = 1; slot <= 3; ++slot) {
    EXPECT_TRUE(s.NickInUse(""));  // some slot is still free
    e.ConnectChat(slot);
    s.st.ChatClients[slot].NickName = "n" + std::to_string(slot);
  }
  EXPECT_FALSE(s.NickInUse(""));
  EXPECT_EQ(s.FindChatClient("N2"), 2);
  EXPECT_EQ(s.UserHost("nobody"), "");
  s.st.ChatClients[2].Ident = "X@GateKeeper";
  EXPECT_EQ(s.UserHost("N2"), "n2=+X@GateKeeper");
}

TEST(Lookups, LowestFreeSlotIsReusedAndReleaseKeepsTheSpecifiedFields) {
  RecordedEngine e = SmallTables();
  Server& s = e.server();
  for (int slot = 1; slot <= 3; ++slot) e.ConnectChat(slot);
  EXPECT_EQ(s.FindFreeChatSlot(), 0);
  ClientRecord& c = s.st.ChatClients[2];
  c.NickName = "bob";
  c.WaitNick = true;
  c.RoomOID = 2;
  c.AuthMethod = 3;
  c.DisablePong = true;
  c.IsStaff = true;
  c.Level = 3;
  c.IRCVers = 1;
  s.ClearChatSlot(2);
  EXPECT_EQ(s.FindFreeChatSlot(), 2);
  EXPECT_EQ(c.NickName, "");
  EXPECT_FALSE(c.InUse);
  EXPECT_FALSE(c.IsStaff);
  EXPECT_EQ(c.IRCVers, 0);
  EXPECT_EQ(c.Level, 0);
  EXPECT_EQ(c.SockID, 0);
  EXPECT_TRUE(c.WaitNick);
  EXPECT_EQ(c.RoomOID, 2);
  EXPECT_EQ(c.AuthMethod, 3);
  EXPECT_TRUE(c.DisablePong);
}

TEST(Lookups, CountsAndThePeak) {
  RecordedEngine e = SmallTables();
  Server& s = e.server();
  s.st.PeakUsers = 1;
  e.ConnectChat(1);
  e.ConnectChat(3);
  s.st.ChatClients[3].IsStaff = true;
  EXPECT_EQ(s.CountChatUsers(), 2);
  EXPECT_EQ(s.st.PeakUsers, 2);
  EXPECT_EQ(s.CountStaff(), 1);
  s.ClearChatSlot(1);
  EXPECT_EQ(s.CountChatUsers(), 1);
  EXPECT_EQ(s.st.PeakUsers, 2);
  s.st.Rooms[3].Name = "%#x";
  EXPECT_EQ(s.CountRooms(), 1);
  EXPECT_EQ(s.FindFreeRoom(), 1);
  EXPECT_EQ(s.IRC7Profile(3), "G");
  EXPECT_EQ(s.IRC8Profile(1), "RXB");
}

TEST(Lookups, ClearRoomWritesTheDebugLineAndFreesTheRoom) {
  RecordedEngine e = SmallTables();
  Server& s = e.server();
  s.st.Rooms[2] = RoomRecord{};
  s.st.Rooms[2].Name = "#x";
  s.st.Rooms[2].Members = 1;
  s.LeaveRoomCount(2);
  EXPECT_EQ(s.st.Rooms[2].Name, "");
  EXPECT_NE(e.dir.Read("debug.log").find("** Clearing room ID=2\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvelon
