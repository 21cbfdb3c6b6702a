#pragma once

#include "core/asio.h"
#include <array>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/framing.h"
#include "core/lifetime.h"
#include "net/connection_base.h"
#include "net/host_names.h"
#include "net/output_queue.h"
#include "net/output_workers.h"
#include "core/transport.h"

namespace tarvelon {

// Options every accepted client socket gets, on its native handle: no
// Nagle delay, and the keepalive that finds a peer gone without a FIN.
void ConfigureClientSocket(int fd, const KeepaliveSettings& keepalive);

// The asio network of the two public servers: listeners, one connection per
// slot, line assembly and output queues.
//
// Work goes in passes. The handler of the client sockets reads every one
// that is ready and hands on the lines they carry; output produced meanwhile
// is only queued. At the end of the pass (the end of that handler, or for
// output from elsewhere a handler posted by the first output) each
// connection with output gets one gathered write: on the engine thread, or,
// for a pass to many connections, by one of the output workers. Only what
// the kernel does not take waits for writability.
//
// Client sockets are plain descriptors in one edge-triggered epoll set of the
// network's own, which asio watches as one descriptor: a read costs the read
// alone, and an idle client costs no reactor record and no pending operation.
class Network : public Transport {
 public:
  static constexpr size_t kBurstConnections = 64;  // a pass writing to this many is a burst

  Network(asio::io_context& io, TransportEvents& events, const EngineConfig& config);
  ~Network() override;

  // Starts `count` output workers (0: the engine thread writes). Takes effect
  // once, before the first connection.
  void SetOutputWorkers(int count);
  void SetOutputThreads(int setting) override {
    SetOutputWorkers(ResolveOutputThreads(setting, std::thread::hardware_concurrency()));
  }
  int outputWorkers() const { return workers_ ? workers_->count() : 0; }
  // The workers for a pass that writes to `sockets` connections, or none
  // when it is written on the engine thread (the rule of every transport).
  OutputWorkers* WorkersFor(size_t sockets) {
    return workers_ && sockets >= config_.spreadWritesFrom ? workers_.get() : nullptr;
  }
  // Idle connections give back the room their last burst left behind.
  void ReleaseSpareMemory() override;

  bool Listen(Side side, uint16_t port, std::string& error) override;
  void SetListenIpv6(bool enabled) override { listenIpv6_ = enabled; }
  Ipv6Listening Ipv6ListenerOf(Side side) const override { return listener(side).ipv6; }
  void StopListening(Side side) override;
  uint16_t ListeningPort(Side side) const override;
  void Send(Side side, int slot, SharedText text) override;
  void Close(Side side, int slot) override;
  bool IsConnected(Side side, int slot) const override;
  void SetReading(Side side, int slot, bool enabled) override;
  std::string LocalAddress(Side side, int slot) const override;
  std::string PeerAddress(Side side, int slot) const override;
  uint16_t PeerPort(Side side, int slot) const override;
  std::string HostName(Side side, int slot) const override;
  void SetLineLength(size_t bytes) override { lineLength_ = bytes; }

  using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;
  using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, asio::io_context::executor_type>;
  struct Connection;
  class Pending;

 private:
  using ConnectionPtr = std::shared_ptr<Connection>;
  struct Listener {
    std::optional<Acceptor> acceptor;
    std::optional<asio::steady_timer> retry;
    std::optional<Acceptor> acceptor6;  // [::]:port, IPv6 only, when bind_ipv6 is on
    std::optional<asio::steady_timer> retry6;
    Ipv6Listening ipv6;
  };

  Listener& listener(Side side) { return side == Side::Chat ? chatListener_ : dirListener_; }
  const Listener& listener(Side side) const {
    return side == Side::Chat ? chatListener_ : dirListener_;
  }
  std::vector<ConnectionPtr>& slots(Side side) {
    return side == Side::Chat ? chatSlots_ : dirSlots_;
  }
  const std::vector<ConnectionPtr>& slots(Side side) const {
    return side == Side::Chat ? chatSlots_ : dirSlots_;
  }
  Connection* Find(Side side, int slot) const;
  // The connection `id` names while it still holds its slot, else none.
  Connection* Current(const ConnectionId& id) const;
  void WatchReadiness();
  void OnReadiness();

  void Accept(Side side, bool v6);
  void OnAccepted(Side side, Socket socket);
  void Attach(const ConnectionPtr& connection, const ConnectionId& id);
  void Detach(Connection& connection);
  void ReadReady(const ConnectionPtr& connection);
  void OnReadFailed(const ConnectionPtr& connection, const asio::error_code& ec);
  void OnWritable(const ConnectionPtr& connection);
  void Deliver(Connection& connection, std::string_view text);
  void KeepUnfinished(const ConnectionPtr& connection);
  void OnUnfinishedTimer();
  void StartReverseLookup(const Connection& connection);
  void Queue(const ConnectionPtr& connection, SharedText text);
  void MarkDirty(const ConnectionPtr& connection);
  void FlushAll();
  void Service(const ConnectionPtr& connection, bool spread);
  void AfterWrite(const ConnectionPtr& connection, const WriteResult& result);
  void Settle(Connection& connection, const WriteResult& result);
  void TakeUpFinished(Connection& connection);
  void CloseSocket(Connection& connection);

  asio::io_context& io_;
  TransportEvents& events_;
  const EngineConfig& config_;
  HostNames hostNames_;
  Listener dirListener_;
  Listener chatListener_;
  bool listenIpv6_ = false;
  int poller_ = -1;  // the epoll set of the client sockets (owned by pollerWatch_)
  std::optional<asio::posix::stream_descriptor> pollerWatch_;
  std::vector<ConnectionPtr> byDescriptor_;  // open client sockets by descriptor
  std::vector<ConnectionPtr> dirSlots_;
  std::vector<ConnectionPtr> chatSlots_;
  std::vector<ConnectionPtr> dirty_;
  std::vector<ConnectionPtr> flushing_;
  bool flushPosted_ = false;
  bool inReadiness_ = false;  // the client sockets' handler runs; it writes its pass at its end
  // Connections with an unfinished line, under one timer for all of them.
  std::vector<ConnectionPtr> unfinished_;
  asio::steady_timer unfinishedTimer_;
  bool unfinishedTimerArmed_ = false;
  std::unique_ptr<OutputWorkers> workers_;
  bool workersChosen_ = false;
  unsigned connectionCount_ = 0;  // spreads connections over the workers
  IoVectors vectors_;
  size_t lineLength_ = kMaxLineBytes;
  // Every read goes through this one buffer (one thread, one read at a time).
  std::array<char, 65536> readBuffer_{};
  Lifetime life_;  // last: a lookup answered after the network went does nothing
};

// Raises the soft limit of open files to the hard limit.
void RaiseOpenFileLimit();

}  // namespace tarvelon
