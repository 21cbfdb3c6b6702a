#include "core/slot_table.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/records.h"

namespace tarvelon {
namespace {

constexpr size_t kChunk = SlotTable<ClientRecord>::kChunk;

TEST(SlotTable, ReadingThroughAConstTableMakesNoMemory) {
  SlotTable<ClientRecord> table(32001);
  int inUse = 0;
  for (const ClientRecord& c : std::as_const(table)) inUse += c.InUse;
  for (size_t slot = 1; slot < table.size(); ++slot) inUse += std::as_const(table)[slot].InUse;
  EXPECT_EQ(inUse, 0);
  EXPECT_EQ(table.ChunksMade(), 0u);
}

TEST(SlotTable, AWriteMakesOnlyItsChunkAndIsReadBack) {
  SlotTable<ClientRecord> table(32001);
  table[kChunk * 7 + 3].NickName = "Alice";
  EXPECT_EQ(table.ChunksMade(), 1u);
  EXPECT_EQ(std::as_const(table)[kChunk * 7 + 3].NickName, "Alice");
  EXPECT_TRUE(std::as_const(table)[kChunk * 7 + 4].NickName.empty());
  EXPECT_TRUE(std::as_const(table)[kChunk * 8].NickName.empty());
}

// Only a chunk whose every record reads as fresh again is given back; a
// chunk with one record still set keeps all its records.
TEST(SlotTable, DroppingFreshChunksKeepsEveryChunkStillInUse) {
  SlotTable<ClientRecord> table(32001);
  table[kChunk * 2 + 1].NickName = "Alice";
  table[kChunk * 2 + 5].NickName = "Bob";
  table[kChunk * 9].NickName = "Carol";
  table[kChunk * 2 + 5] = ClientRecord{};
  table[kChunk * 9] = ClientRecord{};
  EXPECT_EQ(table.ChunksMade(), 2u);
  table.DropFreshChunks();
  EXPECT_EQ(table.ChunksMade(), 1u);
  EXPECT_TRUE(table.Made(kChunk * 2));
  EXPECT_FALSE(table.Made(kChunk * 9));
  EXPECT_EQ(std::as_const(table)[kChunk * 2 + 1].NickName, "Alice");
  EXPECT_TRUE(std::as_const(table)[kChunk * 9].NickName.empty());
}

// Shrinking drops the records past the new size, also inside a chunk that
// stays, so growing again gives fresh records as a vector would.
TEST(SlotTable, ShrinkingThenGrowingGivesFreshRecords) {
  const size_t cases[][2] = {
      // {slot written, size shrunk to}
      {kChunk + 5, kChunk + 2},   // inside the chunk that stays
      {kChunk + 5, kChunk},       // the whole chunk goes
      {kChunk * 3, kChunk + 1},   // a later chunk goes
      {kChunk - 1, kChunk - 1},   // the last record of the first chunk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c[0]) + " size " + std::to_string(c[1]));
    SlotTable<ClientRecord> table(kChunk * 4);
    table[c[0]].NickName = "Bob";
    table[1].NickName = "Kept";
    table.resize(c[1]);
    table.resize(kChunk * 4);
    EXPECT_TRUE(std::as_const(table)[c[0]].NickName.empty());
    EXPECT_EQ(std::as_const(table)[1].NickName, "Kept");
  }
}

TEST(SlotTable, CopiesCompareByRecordsNotByChunksMade) {
  SlotTable<ClientRecord> a(300);
  SlotTable<ClientRecord> b(300);
  a[200].NickName = "Carol";
  SlotTable<ClientRecord> copy = a;
  EXPECT_TRUE(copy == a);
  EXPECT_FALSE(a == b);
  a[200].NickName.clear();  // a holds a made chunk of fresh records, b none
  EXPECT_TRUE(a == b);
  EXPECT_EQ(copy[200].NickName, "Carol");  // the copy owns its records
  EXPECT_FALSE(SlotTable<ClientRecord>(301) == b);
}

TEST(SlotTable, ATableMovedFromIsEmptyAndTheRecordsGoWithTheMove) {
  SlotTable<ClientRecord> from(300);
  from[200].NickName = "Dave";
  SlotTable<ClientRecord> to = std::move(from);
  EXPECT_EQ(to.size(), 300u);
  EXPECT_EQ(to[200].NickName, "Dave");
  EXPECT_TRUE(from.empty());  // NOLINT(bugprone-use-after-move): the state is defined
  from.resize(10);
  EXPECT_TRUE(from[9].NickName.empty());
}

}  // namespace
}  // namespace tarvelon
