#include "net/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/asio.h"

#include "net/ipv6_listen.h"
#include "net/socket_options.h"

namespace tarvelon {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// An address as bytes, so that a connection stays small: IPv4 in the first
// four. An IPv4-mapped address is kept as its IPv4 address.
struct PackedAddress {
  std::array<unsigned char, 16> bytes{};
  bool v6 = false;
};

PackedAddress Pack(const asio::ip::address& address) {
  PackedAddress packed;
  if (address.is_v6() && !address.to_v6().is_v4_mapped()) {
    packed.v6 = true;
    packed.bytes = address.to_v6().to_bytes();
  } else {
    auto v4 = address.is_v4() ? address.to_v4()
                              : asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    auto four = v4.to_bytes();
    std::copy(four.begin(), four.end(), packed.bytes.begin());
  }
  return packed;
}

std::string FormatAddress(const PackedAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
  return text;
}

}  // namespace

// Kept small: an idle client costs this record, its socket and a pending wait.
struct Network::Connection : ConnectionBase {
  Connection(int descriptor, Side side) : fd(descriptor) { id.side = side; }

  int fd;
  OutputQueue queue;     // what handlers queued since the last write
  OutputQueue inflight;  // being written (by a worker while atWorker)
  JobEnd jobEnd;         // how a worker's job that wrote everything ends
  LineAssembler assembler;
  Clock::time_point unfinishedSince{};  // last read that left an unfinished line
  std::string hostName;
  size_t unreportedBytes = 0;  // read since the last arrival was reported
  PackedAddress peerAddress;
  PackedAddress localAddress;
  uint16_t peerPort = 0;
  uint16_t worker = 0;
  bool closed = false;
  bool dirty = false;
  bool atWorker = false;
  bool waitingWritable = false;
  bool writableSinceHandOff = false;  // a writability edge came while a worker wrote
  bool failed = false;
  bool readingPaused = false;
  bool readableWhilePaused = false;
  // The peer closed or failed: its edge came with the last bytes, so no
  // later readiness will tell of it and reading goes on to the end.
  bool peerHungUp = false;
  bool inUnfinished = false;
};

class Network::Pending : public PendingConnection {
 public:
  Pending(Network& network, ConnectionPtr connection)
      : network_(network),
        connection_(std::move(connection)),
        peerAddress_(FormatAddress(connection_->peerAddress)) {}
  const std::string& PeerAddress() const override { return peerAddress_; }
  uint16_t PeerPort() const override { return connection_->peerPort; }
  bool AcceptInto(const ConnectionId& id) override {
    if (id.slot < 1) return false;
    network_.Attach(connection_, id);
    return true;
  }
  void Refuse(std::string line) override {
    connection_->closing = true;
    network_.Queue(connection_, MakeText(std::move(line)));
  }

 private:
  Network& network_;
  ConnectionPtr connection_;
  std::string peerAddress_;
};

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void ConfigureClientSocket(int fd, const KeepaliveSettings& keepalive) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  EnableClientKeepalive(fd, keepalive);
}

Network::Network(asio::io_context& io, TransportEvents& events, const EngineConfig& config)
    : io_(io),
      events_(events),
      config_(config),
      hostNames_(io, HostNames::kMaxQueued, HostNames::ResolverFor(config)),
      unfinishedTimer_(io) {
  RaiseOpenFileLimit();
  poller_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller_ >= 0) {
    pollerWatch_.emplace(io_, poller_);
    WatchReadiness();
  }
}

Network::~Network() {
  workers_.reset();  // no write is under way past this point
  asio::error_code ignored;
  for (Side side : {Side::Directory, Side::Chat}) {
    for (auto* acceptor : {&listener(side).acceptor, &listener(side).acceptor6}) {
      if (*acceptor) (*acceptor)->close(ignored);
    }
  }
  for (auto& connection : byDescriptor_) {
    if (connection && !connection->closed) {
      connection->closed = true;
      ::close(connection->fd);
    }
  }
}

void Network::SetOutputWorkers(int count) {
  if (workersChosen_) return;
  workersChosen_ = true;
  if (count <= 0) return;
  workers_ = std::make_unique<OutputWorkers>(io_, count, [this](OutputJob& job) {
    if (job.done) return job.done(job);
    AfterWrite(std::static_pointer_cast<Connection>(job.owner), job.result);
  });
}

bool Network::Listen(Side side, uint16_t port, std::string& error) {
  Listener& l = listener(side);
  asio::error_code ec;
  Acceptor acceptor(io_);
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(tcp::v4(), port), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  workersChosen_ = true;  // the writers stay as they are once clients can come
  l.acceptor.emplace(std::move(acceptor));
  Accept(side, false);
  l.ipv6 = {};
  if (listenIpv6_) {
    // On the port the IPv4 listener got (the tests' listeners ask for any).
    Acceptor acceptor6(io_);
    l.ipv6 = ListenIpv6(acceptor6, asio::ip::address_v6::any(), ListeningPort(side));
    if (l.ipv6.state == Ipv6Listening::State::Open) {
      l.acceptor6.emplace(std::move(acceptor6));
      Accept(side, true);
    }
  }
  return true;
}

void Network::StopListening(Side side) {
  Listener& l = listener(side);
  asio::error_code ignored;
  for (auto* acceptor : {&l.acceptor, &l.acceptor6}) {
    if (*acceptor) (*acceptor)->close(ignored);
    acceptor->reset();
  }
  l.ipv6 = {};
  for (auto* retry : {&l.retry, &l.retry6}) {
    if (*retry) (*retry)->cancel();
  }
}

uint16_t Network::ListeningPort(Side side) const {
  const Listener& l = listener(side);
  asio::error_code ec;
  if (!l.acceptor) return 0;
  auto endpoint = l.acceptor->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Network::Accept(Side side, bool v6) {
  Listener& l = listener(side);
  std::optional<Acceptor>& slot = v6 ? l.acceptor6 : l.acceptor;
  if (!slot) return;
  Acceptor* acceptor = &*slot;
  acceptor->async_accept([this, side, v6, acceptor](const asio::error_code& ec, Socket socket) {
    Listener& current = listener(side);
    std::optional<Acceptor>& now = v6 ? current.acceptor6 : current.acceptor;
    if (!now || &*now != acceptor) return;  // stopped meanwhile
    if (ec == asio::error::operation_aborted) return;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec.value() == ENFILE) {
      events_.OnAcceptExhausted(side, ec.message());
      // Try again shortly; the pending connections wait in the backlog.
      std::optional<asio::steady_timer>& retry = v6 ? current.retry6 : current.retry;
      if (!retry) retry.emplace(io_);
      retry->expires_after(std::chrono::milliseconds(100));
      retry->async_wait([this, side, v6](const asio::error_code& wait) {
        if (!wait) Accept(side, v6);
      });
      return;
    }
    if (ec) {
      events_.OnListenerError(side, ec.value(), ec.message());
    } else {
      OnAccepted(side, std::move(socket));
    }
    Accept(side, v6);
  });
}

void Network::OnAccepted(Side side, Socket socket) {
  asio::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec || poller_ < 0) return;  // gone before we could look at it
  auto local = socket.local_endpoint(ec);
  PackedAddress localAddress = ec ? PackedAddress{} : Pack(local.address());
  int fd = socket.release(ec);
  if (ec) return;
  // The reads assume a socket that never blocks; one that cannot be made so
  // would stall the whole loop, so it is refused (closed here).
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(fd);
    return;
  }
  ConfigureClientSocket(fd, events_.ClientKeepalive());
  auto connection = std::make_shared<Connection>(fd, side);
  epoll_event interest{};
  interest.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  interest.data.fd = fd;
  if (::epoll_ctl(poller_, EPOLL_CTL_ADD, fd, &interest) != 0) {
    ::close(fd);
    return;
  }
  if (static_cast<int>(byDescriptor_.size()) <= fd) byDescriptor_.resize(fd + 1);
  byDescriptor_[fd] = connection;
  connection->peerAddress = Pack(peer.address());
  connection->peerPort = peer.port();
  connection->localAddress = localAddress;
  connection->worker = static_cast<uint16_t>(connectionCount_++ & 0xffff);
  Pending pending(*this, connection);
  events_.OnConnectionRequest(side, pending);
  if (connection->slot() == 0 && !connection->closing) {
    connection->closing = true;  // neither accepted nor refused
    MarkDirty(connection);
  }
}

void Network::Attach(const ConnectionPtr& connection, const ConnectionId& id) {
  auto& table = slots(id.side);
  if (static_cast<int>(table.size()) <= id.slot) table.resize(id.slot + 1);
  if (table[id.slot]) {
    // A connection the engine forgot without closing: it goes once written.
    ConnectionPtr previous = table[id.slot];
    Detach(*previous);
    previous->closing = true;
    MarkDirty(previous);
  }
  table[id.slot] = connection;
  connection->id = id;
  if (config_.reverseLookup) StartReverseLookup(*connection);
}

void Network::Detach(Connection& connection) {
  if (connection.slot() == 0) return;
  auto& table = slots(connection.side());
  if (connection.slot() < static_cast<int>(table.size()) && table[connection.slot()].get() == &connection) {
    table[connection.slot()].reset();
  }
  connection.LeaveSlot();
}

Network::Connection* Network::Find(Side side, int slot) const {
  const auto& table = slots(side);
  if (slot < 1 || slot >= static_cast<int>(table.size())) return nullptr;
  return table[slot].get();
}

// --- Reading ---------------------------------------------------------------------------

// asio watches the epoll set of the client sockets; once it has events, they
// are taken without waiting and handled in this pass.
void Network::WatchReadiness() {
  pollerWatch_->async_wait(asio::posix::stream_descriptor::wait_read,
                           [this](const asio::error_code& ec) {
                             if (ec) return;
                             OnReadiness();
                             WatchReadiness();
                           });
}

void Network::OnReadiness() {
  std::array<epoll_event, 256> ready;
  int count = 0;
  // The pass is written here at the end, not in a posted handler: a post
  // would cost asio another look at its epoll set before running it.
  inReadiness_ = true;
  do {
    count = ::epoll_wait(poller_, ready.data(), static_cast<int>(ready.size()), 0);
    for (int i = 0; i < count; ++i) {
      int fd = ready[i].data.fd;
      if (fd < 0 || fd >= static_cast<int>(byDescriptor_.size()) || !byDescriptor_[fd]) continue;
      ConnectionPtr connection = byDescriptor_[fd];
      uint32_t what = ready[i].events;
      if (what & EPOLLOUT) OnWritable(connection);
      if (connection->closed || connection->slot() == 0) continue;  // not read once released
      if (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        if (what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) connection->peerHungUp = true;
        if (connection->readingPaused) {
          connection->readableWhilePaused = true;
        } else {
          ReadReady(connection);
        }
      }
    }
  } while (count == static_cast<int>(ready.size()));
  inReadiness_ = false;
  if (!dirty_.empty()) FlushAll();
}

// Reads what the socket holds into the one buffer the network shares: a
// connection costs no read buffer of its own while it is idle.
void Network::ReadReady(const ConnectionPtr& connection) {
  asio::error_code ec;
  // A full buffer may leave more behind; a short read took all there was
  // (the reactor reports readiness only on new arrivals). After the peer's
  // close the reads go on until they return its end.
  size_t n = readBuffer_.size();
  while (n == readBuffer_.size() || connection->peerHungUp) {
    ssize_t got = ::read(connection->fd, readBuffer_.data(), readBuffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      if (got == 0) {
        ec = asio::error::eof;
      } else {
        ec = asio::error_code(errno, asio::error::get_system_category());
      }
      OnReadFailed(connection, ec);
      return;
    }
    n = static_cast<size_t>(got);
    connection->unreportedBytes += n;
    const bool held = ReadLines(connection->assembler, std::string_view(readBuffer_.data(), n),
                                lineLength_, [&](std::string_view text) {
                                  Deliver(*connection, text);
                                  return connection->slot() != 0;
                                });
    if (!held) return;
    if (connection->readingPaused) {
      connection->readableWhilePaused = true;  // what is left waits in the kernel
      break;
    }
  }
  if (connection->assembler.HasRest()) KeepUnfinished(connection);
}

void Network::OnReadFailed(const ConnectionPtr& connection, const asio::error_code& ec) {
  if (connection->assembler.HasRest()) Deliver(*connection, connection->assembler.TakeRest());
  if (connection->slot() == 0) return;
  int slot = connection->slot();
  if (EndedByPeer(ec)) {
    events_.OnPeerClosed(connection->side(), slot);
  } else {
    events_.OnSocketError(connection->side(), slot, ec.value(), ec.message());
  }
  // The engine closes the slot; make sure the socket goes as well.
  if (connection->slot() != 0) Detach(*connection);
  connection->closing = true;
  MarkDirty(connection);
}

void Network::Deliver(Connection& connection, std::string_view text) {
  size_t bytes = connection.unreportedBytes;
  connection.unreportedBytes = 0;
  events_.OnArrival(connection.side(), connection.slot(), text, bytes);
}

void Network::SetReading(Side side, int slot, bool enabled) {
  Connection* found = Find(side, slot);
  if (!found) return;
  if (!enabled) {
    found->readingPaused = true;
    return;
  }
  if (!found->readingPaused) return;
  found->readingPaused = false;
  if (found->assembler.HasRest()) KeepUnfinished(slots(side)[slot]);
  if (!found->readableWhilePaused) return;  // the pending wait still watches the socket
  found->readableWhilePaused = false;
  ConnectionPtr connection = slots(side)[slot];
  // Bytes that waited meanwhile are read in a pass of their own.
  asio::post(io_, [this, connection] {
    if (connection->slot() == 0) return;
    if (connection->readingPaused) {
      connection->readableWhilePaused = true;
    } else {
      ReadReady(connection);
    }
  });
}

// An unfinished line waits up to kUnfinishedLineWaitMs after the last read
// that left it; one timer serves every connection with such a line.
void Network::KeepUnfinished(const ConnectionPtr& connection) {
  connection->unfinishedSince = Clock::now();
  if (!connection->inUnfinished) {
    connection->inUnfinished = true;
    unfinished_.push_back(connection);
  }
  if (!unfinishedTimerArmed_) {
    unfinishedTimerArmed_ = true;
    unfinishedTimer_.expires_at(connection->unfinishedSince +
                                std::chrono::milliseconds(kUnfinishedLineWaitMs));
    unfinishedTimer_.async_wait([this](const asio::error_code& ec) {
      unfinishedTimerArmed_ = false;
      if (!ec) OnUnfinishedTimer();
    });
  }
}

void Network::OnUnfinishedTimer() {
  const auto wait = std::chrono::milliseconds(kUnfinishedLineWaitMs);
  Clock::time_point now = Clock::now();
  std::vector<ConnectionPtr> due;
  std::vector<ConnectionPtr> waiting;
  for (auto& connection : unfinished_) {
    if (connection->slot() == 0 || !connection->assembler.HasRest() ||
        connection->readingPaused) {
      // While reading is paused the rest of the line waits in the kernel;
      // its wait starts again when reading resumes.
      connection->inUnfinished = false;
    } else if (connection->unfinishedSince + wait <= now) {
      connection->inUnfinished = false;
      due.push_back(std::move(connection));
    } else {
      waiting.push_back(std::move(connection));
    }
  }
  unfinished_.swap(waiting);
  for (auto& connection : due) {
    if (connection->slot() != 0 && connection->assembler.HasRest()) {
      Deliver(*connection, connection->assembler.TakeRest());
    }
  }
  if (unfinished_.empty() || unfinishedTimerArmed_) return;
  Clock::time_point first = unfinished_.front()->unfinishedSince;
  for (auto& connection : unfinished_) first = std::min(first, connection->unfinishedSince);
  unfinishedTimerArmed_ = true;
  unfinishedTimer_.expires_at(first + wait);
  unfinishedTimer_.async_wait([this](const asio::error_code& ec) {
    unfinishedTimerArmed_ = false;
    if (!ec) OnUnfinishedTimer();
  });
}

// The answer names the connection it was asked for: one that has gone takes
// it with it, also when a new connection has the slot by then.
void Network::StartReverseLookup(const Connection& connection) {
  const std::string address = FormatAddress(connection.peerAddress);
  hostNames_.Lookup(address, life_.Guard([this, id = connection.id, address](std::string name) {
    Connection* current = Current(id);
    // A name that is just the address again means none is known.
    if (current && name != address) current->hostName = std::move(name);
  }));
}

Network::Connection* Network::Current(const ConnectionId& id) const {
  Connection* connection = Find(id.side, id.slot);
  return connection && connection->id == id ? connection : nullptr;
}

// --- The engine's view -------------------------------------------------------------------

void Network::Send(Side side, int slot, SharedText text) {
  const auto& table = slots(side);
  if (slot < 1 || slot >= static_cast<int>(table.size()) || !table[slot]) return;
  Queue(table[slot], std::move(text));
}

void Network::Queue(const ConnectionPtr& connection, SharedText text) {
  if (connection->overflowed || connection->failed || text->empty()) return;
  TakeUpFinished(*connection);  // the overflow rule counts only what is still unwritten
  connection->CountQueued(text->size());
  connection->queue.texts.push_back(std::move(text));
  MarkDirty(connection);
}

void Network::Close(Side side, int slot) {
  Connection* found = Find(side, slot);
  if (!found) return;
  ConnectionPtr connection = slots(side)[slot];
  Detach(*connection);
  connection->closing = true;
  MarkDirty(connection);
}

bool Network::IsConnected(Side side, int slot) const {
  Connection* connection = Find(side, slot);
  return connection && !connection->closing;
}

std::string Network::LocalAddress(Side side, int slot) const {
  Connection* connection = Find(side, slot);
  return connection ? FormatAddress(connection->localAddress) : std::string();
}

std::string Network::PeerAddress(Side side, int slot) const {
  Connection* connection = Find(side, slot);
  return connection ? FormatAddress(connection->peerAddress) : std::string();
}

uint16_t Network::PeerPort(Side side, int slot) const {
  Connection* connection = Find(side, slot);
  return connection ? connection->peerPort : 0;
}

std::string Network::HostName(Side side, int slot) const {
  Connection* connection = Find(side, slot);
  return connection ? connection->hostName : std::string();
}

// --- Writing -------------------------------------------------------------------------------

void Network::MarkDirty(const ConnectionPtr& connection) {
  if (!connection->dirty) {
    connection->dirty = true;
    dirty_.push_back(connection);
  }
  if (!flushPosted_ && !inReadiness_) {
    flushPosted_ = true;
    asio::post(io_, [this] { FlushAll(); });
  }
}

// The end of a pass: the trace first, then one write per connection.
void Network::FlushAll() {
  flushPosted_ = false;
  if (dirty_.empty()) return;  // written already at the end of the readiness handler
  // Handling an overflow sends QUIT lines, which may dirty more connections.
  for (size_t i = 0; i < dirty_.size(); ++i) {
    Connection& connection = *dirty_[i];
    if (connection.overflowed && connection.slot() != 0) {
      int slot = connection.slot();
      Detach(connection);
      connection.closing = true;
      events_.OnSendQueueExceeded(connection.side(), slot);
    }
  }
  if (dirty_.size() >= kBurstConnections) events_.AfterBurst();
  flushing_.swap(dirty_);
  // Waking the workers pays off for many writes; a few are made here. Also
  // a light pass (one line to a room of 200) goes to them: written here, one
  // after the other, its writes cost the engine 1.5 times the CPU per line
  // and four times the latency (docs/PERFORMANCE.md, light load).
  bool spread = workers_ && flushing_.size() >= config_.spreadWritesFrom;
  for (auto& connection : flushing_) {
    connection->dirty = false;
    Service(connection, spread);
  }
  flushing_.clear();
  if (spread) workers_->Dispatch();
}

void Network::Service(const ConnectionPtr& connection, bool spread) {
  Connection& c = *connection;
  if (c.closed || c.waitingWritable) return;  // it comes back here once writable
  if (c.atWorker) {
    if (!c.jobEnd.AskBack()) return;  // its worker hands it back, and it comes here again
    Settle(c, WriteResult{WriteOutcome::Written, c.jobEnd.written(), 0});
  }
  if (c.overflowed || c.failed) {
    // A reader that stopped reading is dropped without writing more.
    c.queue.clear();
    c.inflight.clear();
    c.queuedBytes = 0;
    if (c.closing) CloseSocket(c);
    return;
  }
  c.inflight.TakeFrom(c.queue);
  if (c.inflight.empty()) {
    if (c.closing) CloseSocket(c);
    return;
  }
  if (spread) {
    c.atWorker = true;
    c.writableSinceHandOff = false;
    c.jobEnd.Start();
    // A closing connection's job comes back to close it. A job of one text
    // (light load: a line now and then) may end on its worker, as what asks
    // for more later marks it dirty; a longer one (a busy connection) comes
    // back, so the engine is woken to gather its next batch: measured, ending
    // those on the worker made the fanout passes smaller and dearer.
    const bool light = c.inflight.texts.size() - c.inflight.head == 1;
    JobEnd* end = c.closing || !light ? nullptr : &c.jobEnd;
    workers_->Add(c.worker, OutputJob{connection, c.fd, &c.inflight, {}, nullptr, end});
    return;
  }
  c.writableSinceHandOff = false;
  AfterWrite(connection, WriteOut(c.fd, c.inflight, vectors_));
}

// What every write's end does, wherever it was made and however it came back.
void Network::Settle(Connection& c, const WriteResult& result) {
  c.atWorker = false;
  c.CountWritten(result.bytes);
  c.inflight.DropWritten();
  if (result.outcome == WriteOutcome::Written) c.inflight.ReleaseSpare(OutputQueue::kKeptTexts);
}

// A job that ended on its worker is taken up when the engine next looks at
// its connection; whatever wanted writing meanwhile marked it dirty already.
void Network::TakeUpFinished(Connection& c) {
  if (c.atWorker && c.jobEnd.Finished()) {
    Settle(c, WriteResult{WriteOutcome::Written, c.jobEnd.written(), 0});
  }
}

void Network::AfterWrite(const ConnectionPtr& connection, const WriteResult& result) {
  Connection& c = *connection;
  Settle(c, result);
  switch (result.outcome) {
    case WriteOutcome::Written:
      if (!c.queue.empty() || c.closing || c.overflowed) MarkDirty(connection);
      return;
    case WriteOutcome::WouldBlock:
      // The edge of writability may already have come while a worker wrote.
      if (c.writableSinceHandOff) {
        MarkDirty(connection);
      } else {
        c.waitingWritable = true;
      }
      return;
    case WriteOutcome::Failed:
      // The read side reports the error; nothing more is written.
      c.failed = true;
      MarkDirty(connection);
      return;
  }
}

void Network::ReleaseSpareMemory() {
  // The lists of a pass grow to the largest burst's count of connections.
  if (dirty_.empty()) std::vector<ConnectionPtr>().swap(dirty_);
  std::vector<ConnectionPtr>().swap(flushing_);  // empty outside FlushAll
  if (unfinished_.empty()) std::vector<ConnectionPtr>().swap(unfinished_);
  if (workers_) workers_->ReleaseSpare();
  for (Side side : {Side::Directory, Side::Chat}) {
    for (auto& connection : slots(side)) {
      if (!connection) continue;
      TakeUpFinished(*connection);
      if (connection->atWorker) continue;
      connection->queue.ReleaseSpare(0);
      connection->inflight.ReleaseSpare(0);
      connection->assembler.ReleaseSpare();
    }
  }
  queue_arrays::ReleaseEmptySlabs();
}

void Network::OnWritable(const ConnectionPtr& connection) {
  connection->writableSinceHandOff = true;
  if (!connection->waitingWritable) return;
  connection->waitingWritable = false;
  MarkDirty(connection);
}

void Network::CloseSocket(Connection& connection) {
  if (connection.closed) return;
  connection.closed = true;
  connection.queue.clear();
  connection.inflight.clear();
  // The caller holds the connection: dropping the descriptor's entry does not end it.
  ConnectionPtr keep = std::move(byDescriptor_[connection.fd]);
  ::shutdown(connection.fd, SHUT_RDWR);
  ::close(connection.fd);  // leaves the epoll set with it
}

}  // namespace tarvelon
