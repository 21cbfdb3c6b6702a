#include <gtest/gtest.h>

#include <string>

#include "tests/chat/chat_fixture.h"

namespace tarvelon::testing {
namespace {

// With room for 32,000 clients and rooms, a few clients in one room hold the
// memory of the chunks of their own slots only: the commands that look at
// every slot or room read the tables without making their records.
TEST_F(ChatFixture, CommandsThatScanEverySlotLeaveUnusedSlotsWithoutMemory) {
  Restart([](ServerOptions& o) { o.MaxChat = o.MaxDir = o.MaxRooms = 32000; });
  AddRoom("#room");
  RegisterMsn(1, "alice", "IRC8");
  RegisterIrc(2, "bob");
  const std::string lines[] = {
      "JOIN #room",       "PRIVMSG #room :hello", "WHO #room",        "WHO nobody",
      "LIST",             "NAMES #room",          "ISON alice nobody", "WHOIS nobody",
      "PRIVMSG nobody :x", "NICK carol",          "JOIN #other",      "PART #room",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    Line(1, line);
    Line(2, line);
    server().CountChatUsers();
    EXPECT_EQ(std::as_const(server().st).ChatClients.ChunksMade(), 1u);
    EXPECT_LE(std::as_const(server().st).Rooms.ChunksMade(), 1u);
    EXPECT_EQ(std::as_const(server().st).DirClients.ChunksMade(), 0u);
  }
}

// Stop Service clears every slot and room, and Start Service begins again:
// neither makes the records of slots nobody used, and the chunks of the
// cleared slots are given back.
TEST_F(ChatFixture, StopAndStartServiceLeaveUnusedSlotsWithoutMemory) {
  Restart([](ServerOptions& o) { o.MaxChat = o.MaxDir = o.MaxRooms = 32000; });
  const auto& tables = std::as_const(server().st);
  server().StartService();
  ASSERT_TRUE(tables.ServiceRunning);
  AddRoom("#room");
  RegisterMsn(1, "alice", "IRC8");
  RegisterIrc(2, "bob");
  Line(1, "JOIN #room");
  Line(2, "JOIN #room");
  const size_t roomChunks = tables.Rooms.ChunksMade();
  EXPECT_LE(roomChunks, 1u);

  server().StopService();
  EXPECT_FALSE(tables.ServiceRunning);
  EXPECT_LE(tables.ChatClients.ChunksMade(), 1u);
  EXPECT_EQ(tables.DirClients.ChunksMade(), 0u);
  EXPECT_LE(tables.Rooms.ChunksMade(), roomChunks);

  server().StartService();
  EXPECT_TRUE(tables.ServiceRunning);
  EXPECT_LE(tables.ChatClients.ChunksMade(), 1u);
  EXPECT_EQ(tables.DirClients.ChunksMade(), 0u);
  EXPECT_LE(tables.Rooms.ChunksMade(), roomChunks);
}

}  // namespace
}  // namespace tarvelon::testing
