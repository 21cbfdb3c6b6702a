#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace tarvelon {

// A table of records indexed by slot whose memory grows with use: records
// live in chunks of kChunk, and a chunk is made the first time one of its
// records is reached for writing. Reading through a const table never makes
// one (a record of a chunk not yet made reads as a fresh record), so a scan
// over every slot costs no memory. A server with room for 32,000 clients
// holds only the chunks its clients have used.
template <typename T>
class SlotTable {
 public:
  using value_type = T;
  static constexpr size_t kChunk = 64;

  SlotTable() = default;
  explicit SlotTable(size_t size) { resize(size); }
  SlotTable(const SlotTable& other) { *this = other; }
  SlotTable& operator=(const SlotTable& other) {
    if (this == &other) return *this;
    size_ = other.size_;
    chunks_.clear();
    chunks_.resize(other.chunks_.size());
    for (size_t i = 0; i < chunks_.size(); ++i) {
      if (other.chunks_[i]) chunks_[i] = std::make_unique<Chunk>(*other.chunks_[i]);
    }
    return *this;
  }
  // A table moved from is empty, as a vector would be.
  SlotTable(SlotTable&& other) noexcept { *this = std::move(other); }
  SlotTable& operator=(SlotTable&& other) noexcept {
    size_ = std::exchange(other.size_, 0);
    chunks_ = std::move(other.chunks_);
    other.chunks_.clear();
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // How many chunks hold memory (the rest of the table costs a pointer each).
  size_t ChunksMade() const {
    size_t made = 0;
    for (const auto& chunk : chunks_) made += chunk != nullptr;
    return made;
  }

  // Whether the chunk holding the record has memory; a record of a chunk not
  // made reads as a fresh one.
  bool Made(size_t index) const { return chunks_[index / kChunk] != nullptr; }
  // Gives back the memory of every chunk whose records all read as fresh
  // records again (once the slots that used it are cleared).
  void DropFreshChunks() {
    for (auto& chunk : chunks_) {
      if (!chunk) continue;
      bool fresh = true;
      for (const T& record : *chunk) fresh = fresh && record == Fresh();
      if (fresh) chunk.reset();
    }
  }

  // Records past a smaller size are dropped; growing again gives fresh ones.
  void resize(size_t size) {
    if (size < size_ && size % kChunk != 0 && chunks_.size() > size / kChunk &&
        chunks_[size / kChunk]) {
      Chunk& last = *chunks_[size / kChunk];
      for (size_t i = size % kChunk; i < kChunk; ++i) last[i] = T{};
    }
    size_ = size;
    chunks_.resize((size + kChunk - 1) / kChunk);
  }

  T& operator[](size_t index) {
    std::unique_ptr<Chunk>& chunk = chunks_[index / kChunk];
    if (!chunk) chunk = std::make_unique<Chunk>();
    return (*chunk)[index % kChunk];
  }
  const T& operator[](size_t index) const {
    const std::unique_ptr<Chunk>& chunk = chunks_[index / kChunk];
    return chunk ? (*chunk)[index % kChunk] : Fresh();
  }

  // Iteration in slot order; the const form makes no chunk.
  template <typename Table, typename Record>
  class Iterator {
   public:
    Iterator(Table* table, size_t index) : table_(table), index_(index) {}
    Record& operator*() const { return (*table_)[index_]; }
    Record* operator->() const { return &(*table_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    Table* table_;
    size_t index_;
  };
  using iterator = Iterator<SlotTable, T>;
  using const_iterator = Iterator<const SlotTable, const T>;
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

  friend bool operator==(const SlotTable& a, const SlotTable& b) {
    if (a.size_ != b.size_) return false;
    for (size_t i = 0; i < a.size_; ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  using Chunk = std::array<T, kChunk>;
  static const T& Fresh() {
    static const T fresh{};
    return fresh;
  }

  size_t size_ = 0;
  std::vector<std::unique_ptr<Chunk>> chunks_;
};

}  // namespace tarvelon
