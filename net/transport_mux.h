#pragma once

// Connections that are not Network's sockets (the gateway's WebSocket and
// TLS connections) take directory and chat slots through this one seam.
//
// TransportMux sits between the engine and its Network: it is the engine's
// Transport and Network's TransportEvents. Slot calls go to the external
// connection that holds the slot, or else to Network; Network's events go
// on to the engine unchanged, except that a TCP connection accepted into a
// slot first ends any external connection left on it. An external
// connection asks for its slot with Offer, through the engine's own
// OnConnectionRequest, so routing, limits, refusal lines and alerts are
// those of TCP; its arrivals, closes and errors reach the engine's own
// OnArrival, OnPeerClosed and OnSocketError. Extra listeners open and close
// with the chat listener (ListenerHook).
//
// Output to external connections keeps the pass rule of Network: it is held
// until the end of the pass, when the held texts are handed to their
// connections. A connection that is ended gets what was held for it before it closes.

#include <memory>
#include <string>
#include <vector>

#include "core/asio.h"
#include "core/lifetime.h"
#include "core/transport.h"
#include "net/connection_base.h"

namespace tarvelon {

// One connection owned outside Network. Its owner fills in the side and
// the addresses before Offer, writes what the engine sends, and reports
// what arrives through the mux, naming the connection by its id (which the
// mux sets when it binds the slot): a report for an id that no longer holds
// its slot is dropped.
class ExternalConnection : public ConnectionBase {
 public:
  virtual ~ExternalConnection() = default;

  // Engine output: whole lines, each ending in CR LF, one or more of them.
  virtual void Write(const SharedText& text) = 0;
  // Ends the connection once what was written has gone out.
  virtual void Close() = 0;
  // Stops or resumes reading (flood control); while stopped nothing arrives.
  virtual void SetReading(bool enabled) = 0;

  std::string peerAddress;
  uint16_t peerPort = 0;
  std::string localAddress;
  std::string hostName;
};

// Listeners that open after the chat listener and close with it.
class ListenerHook {
 public:
  virtual ~ListenerHook() = default;
  // False, with the reason (also alerted), when a listener asked for could
  // not be opened; the others are open.
  virtual bool OpenListeners(std::string& problem) = 0;
  virtual void CloseListeners() = 0;
};

class TransportMux : public Transport, public TransportEvents {
 public:
  TransportMux(asio::io_context& io, TransportEvents& engine) : io_(io), engine_(engine) {}

  void SetSockets(Transport* sockets) { sockets_ = sockets; }
  // The transport of the TCP sockets, behind this one.
  Transport& sockets() { return *sockets_; }
  void SetListenerHook(ListenerHook* hook) { hook_ = hook; }

  // --- For the owners of external connections --------------------------------
  // Asks the engine for a slot; true when the connection got one. A refused
  // connection has been handed its refusal line and closed.
  bool Offer(const std::shared_ptr<ExternalConnection>& connection);
  // Complete text of one arrival (whole lines); `byteCount` as received.
  void Arrive(const ConnectionId& id, std::string_view text, size_t byteCount);
  void PeerClosed(const ConnectionId& id);
  void Failed(const ConnectionId& id, int number, const std::string& description);
  void SendQueueExceeded(const ConnectionId& id);
  // The external connection `id` names while it still holds its slot.
  ExternalConnection* Current(const ConnectionId& id) const;
  // The line cap of every transport's input.
  size_t lineLength() const { return lineLength_; }
  // Why the last opening of the extra listeners left one closed ("" when
  // all that were asked for are open).
  const std::string& listenerProblem() const { return listenerProblem_; }

  // --- Transport ---------------------------------------------------------------
  bool Listen(Side side, uint16_t port, std::string& error) override;
  void StopListening(Side side) override;
  uint16_t ListeningPort(Side side) const override { return sockets_->ListeningPort(side); }
  void SetListenIpv6(bool enabled) override { sockets_->SetListenIpv6(enabled); }
  Ipv6Listening Ipv6ListenerOf(Side side) const override { return sockets_->Ipv6ListenerOf(side); }
  void Send(Side side, int slot, SharedText text) override;
  void Close(Side side, int slot) override;
  bool IsConnected(Side side, int slot) const override;
  void SetReading(Side side, int slot, bool enabled) override;
  std::string LocalAddress(Side side, int slot) const override;
  std::string PeerAddress(Side side, int slot) const override;
  uint16_t PeerPort(Side side, int slot) const override;
  std::string HostName(Side side, int slot) const override;
  void SetOutputThreads(int setting) override { sockets_->SetOutputThreads(setting); }
  void ReleaseSpareMemory() override { sockets_->ReleaseSpareMemory(); }
  void SetLineLength(size_t bytes) override {
    lineLength_ = bytes;
    sockets_->SetLineLength(bytes);
  }

  // --- TransportEvents (from Network) --------------------------------------------
  void OnConnectionRequest(Side side, PendingConnection& pending) override;
  // Every transport's arrivals pass the line cap here.
  void OnArrival(Side side, int slot, std::string_view text, size_t byteCount) override;
  void OnPeerClosed(Side side, int slot) override { engine_.OnPeerClosed(side, slot); }
  void OnInputTooLong(Side side, int slot) override { engine_.OnInputTooLong(side, slot); }
  void OnSocketError(Side side, int slot, int number, const std::string& description) override {
    engine_.OnSocketError(side, slot, number, description);
  }
  void OnSendQueueExceeded(Side side, int slot) override { engine_.OnSendQueueExceeded(side, slot); }
  void OnListenerError(Side side, int number, const std::string& description) override {
    engine_.OnListenerError(side, number, description);
  }
  void OnAcceptExhausted(Side side, const std::string& description) override {
    engine_.OnAcceptExhausted(side, description);
  }
  bool AdmitSocket(Side side, const std::string& address) override {
    return engine_.AdmitSocket(side, address);
  }
  void ReleaseSocket(const std::string& address) override { engine_.ReleaseSocket(address); }
  KeepaliveSettings ClientKeepalive() const override { return engine_.ClientKeepalive(); }
  void AfterBurst() override { engine_.AfterBurst(); }

  // Ends the external connection on a slot, if there is one.
  void DropExternal(Side side, int slot);

 private:
  class ExternalPending;
  class SocketPending;

  ExternalConnection* Find(Side side, int slot) const;
  void Bind(const std::shared_ptr<ExternalConnection>& connection, const ConnectionId& id);
  // The end of a pass for external connections: the trace, then the output.
  void FlushExternal();

  struct HeldText {
    std::shared_ptr<ExternalConnection> connection;
    SharedText text;
  };

  asio::io_context& io_;
  TransportEvents& engine_;
  Transport* sockets_ = nullptr;
  ListenerHook* hook_ = nullptr;
  std::vector<std::shared_ptr<ExternalConnection>> dirSlots_;
  std::vector<std::shared_ptr<ExternalConnection>> chatSlots_;
  std::vector<HeldText> held_;
  std::vector<HeldText> handing_;  // held_ while it is handed on, kept for its capacity
  std::string capped_;  // an arrival with its long lines cut, kept for its capacity
  size_t lineLength_ = kMaxLineBytes;
  std::string listenerProblem_;
  bool flushPosted_ = false;
  bool handingOn_ = false;
  Lifetime life_;  // last: a flush posted before the mux went never runs
};

}  // namespace tarvelon
