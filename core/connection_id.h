#pragma once

#include <cstdint>
#include <vector>

#include "core/transport.h"

namespace tarvelon {

// A connection as something answered later names it: its slot plus the
// generation of that slot's taking. Every taking of a slot gets a new
// generation from one counter, so an identity is never reused: an answer
// for a connection that has gone (a grant, a worker's result, a lookup)
// finds it no longer current and is dropped, even when the slot is taken
// again meanwhile. Generation 0 names no connection.
struct ConnectionId {
  Side side = Side::Chat;
  int slot = 0;
  uint64_t generation = 0;
  bool operator==(const ConnectionId&) const = default;
};

// The generations of the slots of both servers (Server keeps one).
class ConnectionIds {
 public:
  // A slot taken: a new connection on it.
  void Take(Side side, int slot) {
    std::vector<uint64_t>& g = generations(side);
    if (slot < 1) return;
    if (slot >= static_cast<int>(g.size())) g.resize(slot + 1, 0);
    g[slot] = ++last_;
  }
  // A slot released: its connection is gone.
  void Clear(Side side, int slot) {
    std::vector<uint64_t>& g = generations(side);
    if (slot >= 1 && slot < static_cast<int>(g.size())) g[slot] = 0;
  }
  // Every slot free again; generations already handed out stay used.
  void ClearAll() {
    chat_.clear();
    dir_.clear();
  }
  // The connection on the slot now (generation 0 when the slot is free).
  ConnectionId Of(Side side, int slot) const {
    const std::vector<uint64_t>& g = side == Side::Chat ? chat_ : dir_;
    uint64_t generation = slot >= 1 && slot < static_cast<int>(g.size()) ? g[slot] : 0;
    return {side, slot, generation};
  }
  bool IsCurrent(const ConnectionId& id) const {
    return id.generation != 0 && Of(id.side, id.slot).generation == id.generation;
  }

 private:
  std::vector<uint64_t>& generations(Side side) { return side == Side::Chat ? chat_ : dir_; }
  std::vector<uint64_t> chat_;
  std::vector<uint64_t> dir_;
  uint64_t last_ = 0;
};

}  // namespace tarvelon
