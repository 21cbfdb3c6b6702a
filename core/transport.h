#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/keepalive.h"

namespace tarvelon {

// The two public servers; each has its own slot numbering.
enum class Side { Directory, Chat };

struct ConnectionId;  // core/connection_id.h

// A text sent to many connections is built once and shared.
using SharedText = std::shared_ptr<const std::string>;
inline SharedText MakeText(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// What became of a side's IPv6 listener at its last Listen.
struct Ipv6Listening {
  enum class State {
    NotAsked,  // bind_ipv6 is off, or the transport has no IPv6 of its own
    Open,      // [::]:port, IPv6 only, beside the IPv4 listener
    NoIpv6,    // the machine has no IPv6 (no such family, or no address)
    Failed,    // something else kept it from listening: `error`
  };
  State state = State::NotAsked;
  std::string error;
};

// What the engine asks of the network. The engine knows slots, not sockets;
// the asio network implements this, and tests may use a recorder.
class Transport {
 public:
  virtual ~Transport() = default;

  // Opens the public listener of a side on all IPv4 interfaces, and when
  // asked (SetListenIpv6) a second one on the same port for IPv6, whose
  // failure never fails the IPv4 one (Ipv6ListenerOf says what became of it).
  virtual bool Listen(Side side, uint16_t port, std::string& error) = 0;
  virtual void SetListenIpv6(bool /*enabled*/) {}
  virtual Ipv6Listening Ipv6ListenerOf(Side /*side*/) const { return {}; }
  virtual void StopListening(Side side) = 0;
  // The port a listener is bound to (tests listen on port 0).
  virtual uint16_t ListeningPort(Side side) const = 0;

  // Queues text for the connection of a slot; it is written once the current
  // handler has returned. Dropped when the slot has no connection.
  virtual void Send(Side side, int slot, SharedText text) = 0;
  // Detaches the connection from its slot at once (IsConnected turns false);
  // output already queued is still written, then the socket is closed.
  virtual void Close(Side side, int slot) = 0;
  virtual bool IsConnected(Side side, int slot) const = 0;
  // While disabled the connection is not read: its bytes wait in the
  // kernel, so TCP slows the sender down. Enabling resumes reading, and bytes
  // already waiting are then read.
  virtual void SetReading(Side side, int slot, bool enabled) = 0;

  virtual std::string LocalAddress(Side side, int slot) const = 0;
  virtual std::string PeerAddress(Side side, int slot) const = 0;
  virtual uint16_t PeerPort(Side side, int slot) const = 0;
  // The peer's host name from the reverse lookup; "" while not known.
  virtual std::string HostName(Side side, int slot) const = 0;

  // The setting output_threads (-1: chosen from the cores, 0: the engine
  // thread writes); a transport without sockets has no writers.
  virtual void SetOutputThreads(int /*setting*/) {}
  // Idle connections give back the room their last burst left behind.
  virtual void ReleaseSpareMemory() {}
  // The line cap of every connection's input (the setting line_length), CR
  // LF included; a transport without sockets has no lines to cut.
  virtual void SetLineLength(size_t /*bytes*/) {}
};

// A connection waiting to be given a slot or turned away.
class PendingConnection {
 public:
  virtual ~PendingConnection() = default;
  virtual const std::string& PeerAddress() const = 0;
  virtual uint16_t PeerPort() const = 0;
  // Binds the connection to the slot of `id`, which names it from now on
  // (what answers it later checks that it is still the one on the slot);
  // false when that fails.
  virtual bool AcceptInto(const ConnectionId& id) = 0;
  // Writes the line and closes the connection.
  virtual void Refuse(std::string line) = 0;
};

// What the network tells the engine.
class TransportEvents {
 public:
  virtual ~TransportEvents() = default;
  virtual void OnConnectionRequest(Side side, PendingConnection& pending) = 0;
  // Complete text of one arrival: whole lines, or the unfinished rest that
  // waited too long. `byteCount` is what the socket delivered this time.
  virtual void OnArrival(Side side, int slot, std::string_view text, size_t byteCount) = 0;
  // A line of the last arrival was longer than the line cap (kMaxLineBytes)
  // and was cut; said once for each such line, after the arrival.
  virtual void OnInputTooLong(Side /*side*/, int /*slot*/) {}
  virtual void OnPeerClosed(Side side, int slot) = 0;
  virtual void OnSocketError(Side side, int slot, int number, const std::string& description) = 0;
  virtual void OnSendQueueExceeded(Side side, int slot) = 0;
  virtual void OnListenerError(Side side, int number, const std::string& description) = 0;
  // The descriptors ran out while accepting.
  virtual void OnAcceptExhausted(Side side, const std::string& description) = 0;
  // A socket accepted on a listener that reads it before it can ask for a
  // slot (an HTTP session, a WebSocket upgrade, a TLS handshake), asked at
  // its accept before any byte is read: whether it may stay. An admitted
  // socket counts against its address (as a connection of `side`, with the
  // slots) until ReleaseSocket, which its owner calls once when the socket
  // ends or just before it asks for its slot.
  virtual bool AdmitSocket(Side /*side*/, const std::string& /*address*/) { return true; }
  virtual void ReleaseSocket(const std::string& /*address*/) {}
  // The keepalive every accepted client socket gets.
  virtual KeepaliveSettings ClientKeepalive() const { return {}; }
  // A pass wrote to many connections: memory of the burst may be given back.
  virtual void AfterBurst() {}
};

}  // namespace tarvelon
