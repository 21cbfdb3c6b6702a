/*
 * Carries the TCP traffic of both servers on one event loop: an accepted socket is offered to the
 * event sink, bound to a slot, read into lines and written from its own queue. Sending and closing
 * only mark a connection dirty; one posted FlushAll then does the writing and closing for all that
 * were marked. Handlers in progress hold the connection by shared pointer, so it can outlive its
 * slot, and a slot of 0 tells them that it was released.
 */
#include "core/network.h"

#include <sys/resource.h>

#include "core/asio.h"

#include "core/socket_options.h"

namespace tarvelon {

using asio::ip::tcp;

struct Network::Connection : std::enable_shared_from_this<Network::Connection> {
  Connection(asio::io_context& io, tcp::socket s, Side sd)
      : socket(std::move(s)), side(sd), idle(io) {}

  tcp::socket socket;
  Side side;
  int slot = 0;          // 0 while not (or no longer) bound to a slot
  bool closing = false;  // close once the queued output is written
  bool dirty = false;
  bool writing = false;
  bool overflowed = false;
  bool readPaused = false;   // SetReading(false): no wait for input is armed
  bool readWaiting = false;  // a wait for input is armed
  // A write failed: nothing more is written. (After a failed write asio may
  // wait for the socket to become writable again, which a dead socket whose
  // reads are paused never reports, so a later write would never end.)
  bool writeFailed = false;
  LineAssembler assembler;
  // Bytes read but not yet passed to OnArrival. If a read of 10 bytes completes no line and the
  // next brings 5 with the line end, 15 are reported together.
  size_t unreportedBytes = 0;
  asio::steady_timer idle;
  std::vector<SharedText> queue;
  // Counts the text in queue and in inflight alike, since a write takes its bytes off only when it
  // completes.
  size_t queuedBytes = 0;
  // The texts of the write in progress. The asio buffers only point into them, so they must stay
  // here until the write's handler runs.
  std::vector<SharedText> inflight;
  std::string peerAddress;
  uint16_t peerPort = 0;
  std::string localAddress;
  std::string hostName;
};

// The event sink's means of deciding about a new connection. It is a local of OnAccepted, so it
// may be used only during OnConnectionRequest.
class Network::Pending : public PendingConnection {
 public:
  Pending(Network& network, std::shared_ptr<Connection> connection)
      : network_(network), connection_(std::move(connection)) {}
  const std::string& PeerAddress() const override { return connection_->peerAddress; }
  uint16_t PeerPort() const override { return connection_->peerPort; }
  bool AcceptInto(int slot) override {
    if (slot < 1) return false;
    network_.Attach(connection_, slot);
    return true;
  }
  void Refuse(std::string line) override {
    // Set before queueing: it exempts the line from the overflow check in Queue, shows OnAccepted
    // that a decision was made, and has Write close the socket once the line is out.
    connection_->closing = true;
    network_.Queue(connection_, MakeText(std::move(line)));
  }

 private:
  Network& network_;
  std::shared_ptr<Connection> connection_;
};

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

Network::Network(asio::io_context& io, TransportEvents& events, const EngineConfig& config)
    : io_(io), events_(events), config_(config), hostNames_(io) {
  RaiseOpenFileLimit();
}

Network::~Network() {
  asio::error_code ignored;
  for (Side side : {Side::Directory, Side::Chat}) {
    if (listener(side).acceptor) listener(side).acceptor->close(ignored);
    for (auto& connection : slots(side)) {
      if (connection) connection->socket.close(ignored);
    }
  }
}

bool Network::Listen(Side side, uint16_t port, std::string& error) {
  Listener& l = listener(side);
  asio::error_code ec;
  // Set up as a local and moved in only when every step has worked, so a failed Listen leaves the
  // side's listener as it was. After the first error the other steps are skipped and that error is
  // the one returned.
  tcp::acceptor acceptor(io_);
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(tcp::v4(), port), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  l.acceptor.emplace(std::move(acceptor));
  Accept(side);
  return true;
}

void Network::StopListening(Side side) {
  Listener& l = listener(side);
  asio::error_code ignored;
  if (l.acceptor) l.acceptor->close(ignored);
  l.acceptor.reset();
  if (l.retry) l.retry->cancel();
}

uint16_t Network::ListeningPort(Side side) const {
  const Listener& l = listener(side);
  asio::error_code ec;
  if (!l.acceptor) return 0;
  auto endpoint = l.acceptor->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Network::Accept(Side side) {
  Listener& l = listener(side);
  // A retry timer that had already expired when StopListening cancelled it still gets here, with
  // no acceptor left.
  if (!l.acceptor) return;
  tcp::acceptor* acceptor = &*l.acceptor;
  acceptor->async_accept([this, side, acceptor](const asio::error_code& ec, tcp::socket socket) {
    Listener& current = listener(side);
    if (!current.acceptor || &*current.acceptor != acceptor) return;  // stopped meanwhile
    if (ec == asio::error::operation_aborted) return;
    // The same accept would fail again at once and keep the loop busy, so the next one waits for a
    // timer. no_descriptors is the limit of this process; ENFILE is that of the whole system and
    // is compared by number.
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec.value() == ENFILE) {
      events_.OnAcceptExhausted(side, ec.message());
      // Try again shortly; the pending connections wait in the backlog.
      if (!current.retry) current.retry.emplace(io_);
      current.retry->expires_after(std::chrono::milliseconds(100));
      current.retry->async_wait([this, side](const asio::error_code& wait) {
        if (!wait) Accept(side);
      });
      return;
    }
    if (ec) {
      events_.OnListenerError(side, ec.value(), ec.message());
    } else {
      OnAccepted(side, std::move(socket));
    }
    Accept(side);
  });
}

void Network::OnAccepted(Side side, tcp::socket socket) {
  asio::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  // The reads assume a socket that never blocks; one that cannot be made so
  // would stall the whole loop, so it is refused (closed here).
  socket.non_blocking(true, ec);
  if (ec) return;
  EnableClientKeepalive(socket.native_handle(), events_.ClientKeepalive());
  auto connection = std::make_shared<Connection>(io_, std::move(socket), side);
  auto peer = connection->socket.remote_endpoint(ec);
  if (ec) return;  // gone before we could look at it
  connection->peerAddress = peer.address().to_string();
  connection->peerPort = peer.port();
  auto local = connection->socket.local_endpoint(ec);
  if (!ec) connection->localAddress = local.address().to_string();
  Pending pending(*this, connection);
  events_.OnConnectionRequest(side, pending);
  // A connection that was accepted and closed again during the call also has slot 0, but closing
  // is already set for it.
  if (connection->slot == 0 && !connection->closing) {
    connection->closing = true;  // neither accepted nor refused
    MarkDirty(connection);
  }
}

void Network::Attach(const std::shared_ptr<Connection>& connection, int slot) {
  auto& table = slots(connection->side);
  // Slots count from 1 and index the table directly, so entry 0 stays empty: slot 5 in an empty
  // table makes it 6 entries long.
  if (static_cast<int>(table.size()) <= slot) table.resize(slot + 1);
  if (table[slot]) Detach(*table[slot]);
  table[slot] = connection;
  connection->slot = slot;
  Read(connection);
  if (config_.reverseLookup) StartReverseLookup(connection);
}

// Frees the slot but leaves the socket open. Close and the error path of Read go on to set closing
// and mark the connection dirty, which gets the socket closed. A second call finds slot 0 and does
// nothing.
void Network::Detach(Connection& connection) {
  if (connection.slot == 0) return;
  auto& table = slots(connection.side);
  if (connection.slot < static_cast<int>(table.size()) && table[connection.slot].get() == &connection) {
    table[connection.slot].reset();
  }
  connection.slot = 0;
  connection.idle.cancel();
}

Network::Connection* Network::Find(Side side, int slot) const {
  const auto& table = slots(side);
  if (slot < 1 || slot >= static_cast<int>(table.size())) return nullptr;
  return table[slot].get();
}

// Waits until the socket is readable, then reads what is there into the one
// buffer the network shares: a connection costs no read buffer of its own
// while it is idle.
void Network::Read(const std::shared_ptr<Connection>& connection) {
  // At most one wait is armed per connection, so Read may be called at any time, also while the
  // sink has reading paused.
  if (connection->readPaused || connection->readWaiting) return;
  connection->readWaiting = true;
  connection->socket.async_wait(
      tcp::socket::wait_read, [this, connection](const asio::error_code& waitError) {
        connection->readWaiting = false;
        if (connection->slot == 0) return;  // released meanwhile
        // A wait armed before the pause ends without reading, and the input stays in the kernel. A
        // failed wait is handled below even while paused.
        if (connection->readPaused && !waitError) return;  // read once enabled again
        asio::error_code ec = waitError;
        size_t n = 0;
        if (!ec) {
          n = connection->socket.read_some(asio::buffer(readBuffer_), ec);
          // The wait can report a socket readable that then has nothing to give; being
          // non-blocking, it returns here instead of stalling the loop.
          if (ec == asio::error::would_block || ec == asio::error::try_again) {
            Read(connection);
            return;
          }
        }
        if (ec) {
          // An unfinished last line is delivered before the end of the connection is reported.
          if (connection->assembler.HasRest()) Deliver(*connection, connection->assembler.TakeRest());
          // The sink may have closed the connection while handling the text. Its old slot number
          // may then belong to another, so nothing more is reported. The same check follows the
          // other deliveries.
          if (connection->slot == 0) return;
          int slot = connection->slot;
          if (ec == asio::error::eof || ec == asio::error::connection_reset) {
            events_.OnPeerClosed(connection->side, slot);
          } else {
            events_.OnSocketError(connection->side, slot, ec.value(), ec.message());
          }
          // The engine closes the slot; make sure the socket goes as well.
          if (connection->slot != 0) Detach(*connection);
          connection->closing = true;
          MarkDirty(connection);
          return;
        }
        connection->unreportedBytes += n;
        std::string complete = connection->assembler.Feed(std::string_view(readBuffer_.data(), n));
        if (!complete.empty()) Deliver(*connection, std::move(complete));
        if (connection->slot == 0) return;
        // A rest of 8192 bytes is still kept, one of 8193 is handed over unfinished, so a peer
        // that sends no line end cannot make the assembler grow without bound.
        if (connection->assembler.RestSize() > kMaxUnfinishedLine) {
          Deliver(*connection, connection->assembler.TakeRest());
          if (connection->slot == 0) return;
        }
        if (connection->assembler.HasRest()) {
          ArmIdleFlush(connection);
        } else {
          connection->idle.cancel();
        }
        Read(connection);
      });
}

// The count is cleared before the call, so bytes are reported once. When one read gives both
// complete lines and an overlong rest, the first delivery carries the whole count and the second
// 0.
void Network::Deliver(Connection& connection, std::string text) {
  size_t bytes = connection.unreportedBytes;
  connection.unreportedBytes = 0;
  events_.OnArrival(connection.side, connection.slot, text, bytes);
}

void Network::ArmIdleFlush(const std::shared_ptr<Connection>& connection) {
  // A new expiry cancels the earlier wait, so the time runs from the latest read: with pieces
  // arriving at 0 and 200 ms, the rest is delivered at 450 ms.
  connection->idle.expires_after(std::chrono::milliseconds(kUnfinishedLineWaitMs));
  connection->idle.async_wait([this, connection](const asio::error_code& ec) {
    // While reading is paused the rest of the line waits in the kernel.
    if (ec || connection->slot == 0 || !connection->assembler.HasRest() ||
        connection->readPaused) {
      return;
    }
    Deliver(*connection, connection->assembler.TakeRest());
  });
}

void Network::StartReverseLookup(const std::shared_ptr<Connection>& connection) {
  // Held weakly, so that a slow lookup does not keep a released connection alive; its answer is
  // then dropped.
  std::weak_ptr<Connection> weak = connection;
  std::string address = connection->peerAddress;
  hostNames_.Lookup(address, [weak, address](std::string name) {
    auto connection = weak.lock();
    // A name that is just the address again means none is known.
    if (connection && name != address) connection->hostName = std::move(name);
  });
}

void Network::Send(Side side, int slot, SharedText text) {
  const auto& table = slots(side);
  if (slot < 1 || slot >= static_cast<int>(table.size()) || !table[slot]) return;
  Queue(table[slot], std::move(text));
}

void Network::Queue(const std::shared_ptr<Connection>& connection, SharedText text) {
  if (connection->overflowed || text->empty()) return;
  connection->queuedBytes += text->size();
  connection->queue.push_back(std::move(text));
  // Exactly 1048576 bytes are allowed, one more overflows. Only a flag is set here, so the sink
  // never hears of the overflow from inside its own Send; FlushAll reports it and drops the
  // connection.
  if (connection->queuedBytes > kMaxSendQueue && !connection->closing) connection->overflowed = true;
  MarkDirty(connection);
}

void Network::Close(Side side, int slot) {
  Connection* connection = Find(side, slot);
  if (!connection) return;
  // Detach clears the table's reference and then still changes the record, so another reference
  // must be held across it.
  auto keep = connection->shared_from_this();
  Detach(*connection);
  keep->closing = true;
  MarkDirty(keep);
}

void Network::SetReading(Side side, int slot, bool enabled) {
  Connection* connection = Find(side, slot);
  if (!connection || connection->readPaused == !enabled) return;
  connection->readPaused = !enabled;
  if (!enabled) return;
  auto keep = connection->shared_from_this();
  Read(keep);
  // An idle wait that ran out during the pause delivered nothing. Without a new one the rest would
  // stay in the assembler until more input came.
  if (keep->assembler.HasRest()) ArmIdleFlush(keep);
}

bool Network::IsConnected(Side side, int slot) const {
  Connection* connection = Find(side, slot);
  return connection && !connection->closing;
}

std::string Network::LocalAddress(Side side, int slot) const {
  Connection* connection = Find(side, slot);
  return connection ? connection->localAddress : std::string();
}

std::string Network::PeerAddress(Side side, int slot) const {
  Connection* connection = Find(side, slot);
  return connection ? connection->peerAddress : std::string();
}

uint16_t Network::PeerPort(Side side, int slot) const {
  Connection* connection = Find(side, slot);
  return connection ? connection->peerPort : 0;
}

std::string Network::HostName(Side side, int slot) const {
  Connection* connection = Find(side, slot);
  return connection ? connection->hostName : std::string();
}

void Network::MarkDirty(const std::shared_ptr<Connection>& connection) {
  // The flag keeps a connection in the list once, however many texts are queued for it.
  if (!connection->dirty) {
    connection->dirty = true;
    dirty_.push_back(connection);
  }
  if (!flushPosted_) {
    flushPosted_ = true;
    asio::post(io_, [this] { FlushAll(); });
  }
}

void Network::FlushAll() {
  // Cleared first, so that anything marked dirty from here on posts another flush, even if this
  // one still picks it up.
  flushPosted_ = false;
  // Handling an overflow sends QUIT lines, which may dirty more connections.
  for (size_t i = 0; i < dirty_.size(); ++i) {
    // A copy, because the event below may add to dirty_ and move its elements.
    auto connection = dirty_[i];
    if (connection->overflowed && connection->slot != 0) {
      int slot = connection->slot;
      // Detached before the event, so lines the sink sends to this slot meanwhile are dropped and
      // the overflow is reported once.
      Detach(*connection);
      connection->closing = true;
      events_.OnSendQueueExceeded(connection->side, slot);
    }
  }
  events_.BeforeWrite();
  std::vector<std::shared_ptr<Connection>> batch;
  // Taken after BeforeWrite, so output queued by that call still leaves in this pass.
  batch.swap(dirty_);
  for (auto& connection : batch) {
    connection->dirty = false;
    if (connection->overflowed) {
      // A reader that stopped reading is dropped without writing more.
      asio::error_code ignored;
      connection->queue.clear();
      connection->socket.close(ignored);
      continue;
    }
    // A socket may have only one async_write at a time; if one is running, its handler sends what
    // has been queued since.
    if (!connection->writing) Write(connection);
  }
}

void Network::Write(const std::shared_ptr<Connection>& connection) {
  // Text queued after a failed write is thrown away, which lets a closing connection reach the
  // close below.
  if (connection->writeFailed) {
    connection->queue.clear();
    connection->queuedBytes = 0;
  }
  if (connection->queue.empty()) {
    // Reached only with nothing left to write, so a last line gets out first. Closing also ends a
    // read wait still armed, whose handler finds slot 0 and lets go of the connection.
    if (connection->closing) {
      asio::error_code ignored;
      connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
      connection->socket.close(ignored);
    }
    return;
  }
  connection->writing = true;
  connection->inflight.assign(connection->queue.begin(), connection->queue.end());
  connection->queue.clear();
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(connection->inflight.size());
  for (const auto& text : connection->inflight) buffers.emplace_back(asio::buffer(*text));
  asio::async_write(connection->socket, buffers,
                    [this, connection](const asio::error_code& ec, size_t written) {
                      connection->writing = false;
                      // With 600 bytes in flight and 400 queued meanwhile, the count goes from
                      // 1000 to 400. The minimum keeps the unsigned count from wrapping below
                      // zero.
                      connection->queuedBytes -= std::min(connection->queuedBytes, written);
                      connection->inflight.clear();
                      if (ec) {
                        connection->writeFailed = true;
                        connection->queue.clear();
                        connection->queuedBytes = 0;
                        // The read side reports the error; a connection already
                        // let go is closed now.
                        if (connection->closing) Write(connection);
                        return;
                      }
                      // A dirty connection is left to the flush already posted, which writes it
                      // after BeforeWrite has run.
                      if (!connection->dirty) Write(connection);
                    });
}

}  // namespace tarvelon
