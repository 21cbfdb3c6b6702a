#pragma once

// What every connection shares, whichever transport carries its bytes (the
// TCP sockets of Network, the gateway's WebSocket and TLS connections): its
// identity, the overflow rule of its output, the line cap of its input and
// the order of its end. Plain data and inline functions: the TCP path reads
// and queues through it without a virtual call or an allocation.

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/connection_id.h"
#include "core/framing.h"

namespace tarvelon {

// The most unsent output a connection may hold; beyond it the client is
// dropped ("SendQ exceeded") without anything more being written.
inline constexpr size_t kMaxSendQueue = 1 << 20;
// How long an unfinished line waits for its end after the last read.
inline constexpr int kUnfinishedLineWaitMs = 250;

struct ConnectionBase {
  // The side, the slot and the engine's generation of it; the slot is 0
  // while the connection holds none (before its slot, or once released).
  ConnectionId id;
  size_t queuedBytes = 0;   // engine output not yet taken by the socket
  bool closing = false;     // closes once what is queued has gone out
  bool overflowed = false;  // over kMaxSendQueue: nothing more is written

  int slot() const { return id.slot; }
  Side side() const { return id.side; }

  // Counts text queued. A connection that is closing already keeps its last
  // lines; any other goes over the rule once it holds too much.
  void CountQueued(size_t bytes) {
    queuedBytes += bytes;
    if (queuedBytes > kMaxSendQueue && !closing) overflowed = true;
  }
  void CountWritten(size_t bytes) { queuedBytes -= std::min(queuedBytes, bytes); }
  // The slot given up: what answers the old identity later finds it gone.
  void LeaveSlot() { id.slot = 0; }
};

// Whether a read's error is the peer's own going (its room hears an empty
// QUIT reason), not a failure (whose description the room hears): the end
// of the stream, a reset, or TLS ended without its closing message.
inline bool EndedByPeer(const boost::system::error_code& ec) {
  return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset ||
         ec == boost::asio::ssl::error::stream_truncated;
}

// Cuts a stream's bytes into lines for the engine, the same on every byte
// stream: whole lines go on straight from `bytes`, an unfinished rest waits
// in `assembler`, and a rest past `lineCap` goes on at once (one byte over
// the cap, so it is cut and answered as too long) while the rest of its line
// is dropped. `deliver(text)` hands text on and returns whether the
// connection still holds its slot; false here means it left on the way.
template <class Deliver>
bool ReadLines(LineAssembler& assembler, std::string_view bytes, size_t lineCap,
               Deliver&& deliver) {
  if (!assembler.HasRest() && !assembler.Dropping()) {
    // The common case: whole lines straight from the read buffer.
    const size_t lastLf = bytes.rfind('\n');
    if (lastLf != std::string_view::npos) {
      if (!deliver(bytes.substr(0, lastLf + 1))) return false;
      bytes.remove_prefix(lastLf + 1);
    }
    assembler.Feed(bytes);
  } else {
    const std::string complete = assembler.Feed(bytes);
    if (!complete.empty() && !deliver(std::string_view(complete))) return false;
  }
  if (assembler.RestSize() > lineCap) return deliver(std::string_view(assembler.TakeOverlong(lineCap)));
  return true;
}

}  // namespace tarvelon
