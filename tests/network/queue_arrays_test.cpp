// The slabs of the output queues' arrays: every array keeps its bytes, and
// slabs left empty go at the next release (the trim), not before.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "net/output_queue.h"
#include "net/queue_arrays.h"

namespace tarvelon {
namespace {

struct Block {
  void* at;
  size_t bytes;
  unsigned char mark;
};

bool Holds(const Block& block) {
  const auto* bytes = static_cast<const unsigned char*>(block.at);
  return std::all_of(bytes, bytes + block.bytes, [&](unsigned char b) { return b == block.mark; });
}

TEST(QueueArrays, ArraysOfEverySizeKeepTheirBytesAndEmptySlabsGoWhenReleased) {
  const size_t before = queue_arrays::SlabBytes();
  // Sizes in and between the classes, the largest pooled one and above it
  // (those come from the heap); enough of each to fill several slabs.
  const size_t sizes[] = {1, 16, 17, 48, 1024, 1500, queue_arrays::kMaxPooledBytes,
                          queue_arrays::kMaxPooledBytes + 1, 100000};
  std::vector<Block> blocks;
  unsigned char mark = 1;
  for (size_t bytes : sizes) {
    for (int i = 0; i < 200; ++i, ++mark) {
      Block block{queue_arrays::Take(bytes), bytes, mark};
      ASSERT_NE(block.at, nullptr);
      std::memset(block.at, mark, bytes);
      blocks.push_back(block);
    }
  }
  EXPECT_GT(queue_arrays::SlabBytes(), before);
  // Given back in random order, half first: the rest still hold their bytes,
  // and blocks taken again in the freed room do not overlap them.
  std::shuffle(blocks.begin(), blocks.end(), std::mt19937(7));
  const size_t half = blocks.size() / 2;
  for (size_t i = 0; i < half; ++i) queue_arrays::Give(blocks[i].at, blocks[i].bytes);
  blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(half));
  for (size_t bytes : sizes) {
    for (int i = 0; i < 50; ++i, ++mark) {
      Block block{queue_arrays::Take(bytes), bytes, mark};
      std::memset(block.at, mark, bytes);
      blocks.push_back(block);
    }
  }
  for (const Block& block : blocks) EXPECT_TRUE(Holds(block)) << block.bytes << " bytes";
  for (const Block& block : blocks) queue_arrays::Give(block.at, block.bytes);
  EXPECT_GT(queue_arrays::SlabBytes(), before);  // kept for the next pass
  queue_arrays::ReleaseEmptySlabs();
  EXPECT_EQ(queue_arrays::SlabBytes(), before);
}

// A queue grown by a burst and given back keeps its texts in order on the way.
TEST(QueueArrays, AQueueGrownPastThePooledSizesKeepsItsTextsInOrder) {
  const size_t before = queue_arrays::SlabBytes();
  {
    OutputQueue queue;
    for (int i = 0; i < 3000; ++i) queue.texts.push_back(MakeText(std::to_string(i)));
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(*queue.texts[static_cast<size_t>(i)], std::to_string(i));
    queue.head = queue.texts.size();
    queue.ReleaseSpare(0);
    EXPECT_EQ(queue.texts.capacity(), 0u);
  }
  queue_arrays::ReleaseEmptySlabs();
  EXPECT_EQ(queue_arrays::SlabBytes(), before);
}

}  // namespace
}  // namespace tarvelon
