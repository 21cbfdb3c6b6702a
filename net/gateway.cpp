/*
 * Runs the web and TLS chat listeners and writes the output of their connections. An accepted
 * socket first takes an Admission, which registers it in the Hub and counts it against its
 * address, and then goes to its session starter. QueueBytes gathers output and makes the
 * connection due; one posted WriteDue then starts a write per due connection, here or at an output
 * worker, and SocketWritten completes it or continues it. socketBusy_ stays set from the first
 * queued byte until the output is gone, so a connection never has two writes under way.
 */
#include "net/gateway.h"

#include <filesystem>

#include "core/config.h"
#include "core/server.h"
#include "net/ipv6_listen.h"
#include "net/network.h"
#include "net/sessions.h"
#include "net/web_policy.h"

namespace tarvelon::gateway {

using asio::ip::tcp;

bool Listener::Open(const std::string& address, uint16_t port, std::string& error) {
  asio::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) {
    error = "\"" + address + "\" is not an address";
    return false;
  }
  tcp::endpoint endpoint(ip, port);
  tcp::acceptor acceptor(io_);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  acceptor_.emplace(std::move(acceptor));
  Accept();
  return true;
}

// The outcome goes back to the caller whatever it is, since the caller reports the failure; the
// acceptor is kept and armed only in the Open state.
Ipv6Listening Listener::OpenIpv6(const asio::ip::address_v6& address, uint16_t port) {
  tcp::acceptor acceptor(io_);
  Ipv6Listening outcome = ListenIpv6(acceptor, address, port);
  if (outcome.state == Ipv6Listening::State::Open) {
    acceptor_.emplace(std::move(acceptor));
    Accept();
  }
  return outcome;
}

void Listener::Close() {
  asio::error_code ignored;
  if (acceptor_) acceptor_->close(ignored);
  acceptor_.reset();
  retry_.cancel();
}

uint16_t Listener::Port() const {
  asio::error_code ec;
  if (!acceptor_) return 0;
  auto endpoint = acceptor_->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Listener::Accept() {
  if (!acceptor_) return;
  tcp::acceptor* acceptor = &*acceptor_;
  acceptor->async_accept(life_.Guard([this, acceptor](const asio::error_code& ec,
                                                      tcp::socket socket) {
    // Closing the acceptor ends the pending accept with operation_aborted. A socket accepted just
    // before the close finds acceptor_ empty and is dropped here.
    if (!acceptor_ || &*acceptor_ != acceptor || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a passing fault: the backlog waits a moment.
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait(life_.Guard([this](const asio::error_code& wait) {
        if (!wait) Accept();
      }));
      return;
    }
    start_(std::move(socket));
    Accept();
  }));
}

// A refused address gets an empty Admission and no entry in the hub. A trusted proxy is not
// counted, as many clients may share its address, but it is still registered so that StopUnslotted
// can reach it; the counted flag keeps its end from releasing a count it never took.
Admission Admission::Take(const std::shared_ptr<Hub>& hub, Side side, const std::string& address) {
  const bool counted = !IsTrustedProxy(address, hub->trustedProxies);
  if (counted && !hub->mux.AdmitSocket(side, address)) return {};
  Admission admission;
  admission.hub_ = hub;
  admission.id_ = hub->nextOpen++;
  hub->open.emplace(admission.id_, Hub::Open{address, counted, {}});
  return admission;
}

// The owner is held weakly, so the registry does not keep a connection alive. Until this call the
// entry has no owner, and StopUnslotted can only release its count.
void Admission::Hand(std::weak_ptr<Unslotted> owner) {
  auto hub = hub_.lock();
  if (!hub) return;
  auto it = hub->open.find(id_);
  if (it != hub->open.end()) it->second.owner = std::move(owner);
}

void Admission::End() {
  auto hub = hub_.lock();
  hub_.reset();
  // Both members are cleared before anything else, so a second End does nothing. Whoever removes
  // the entry from the hub also releases the count, which therefore happens once.
  const uint64_t id = std::exchange(id_, 0);
  if (!hub || id == 0) return;
  auto it = hub->open.find(id);
  if (it == hub->open.end()) return;  // ended by Stop Service already
  if (it->second.counted) hub->mux.ReleaseSocket(it->second.address);
  hub->open.erase(it);
}

void Hub::StopUnslotted() {
  // The entries are moved out first. An End reached from Stop then finds no entry, so it neither
  // erases from the map being walked nor releases the address a second time.
  auto ending = std::move(open);
  open.clear();
  for (auto& [id, socket] : ending) {
    if (socket.counted) mux.ReleaseSocket(socket.address);
    if (auto owner = socket.owner.lock()) owner->Stop();
  }
}

// --- The socket's bytes -------------------------------------------------------------

namespace {

// A write buffer larger than this is given back once written (a burst
// should not stay with an idle connection).
constexpr size_t kKeptSendBuffer = 16384;

// The engine thread's room for a gathered write.
IoVectors& EngineVectors() {
  // One set per thread, reused by each write made on it, so a write need not build its own.
  thread_local IoVectors vectors;
  return vectors;
}

}  // namespace

namespace {

void PostWriteDue(Hub& hub) {
  // The handler holds the hub weakly: a pass still waiting when the hub goes does nothing.
  asio::post(hub.io, [weak = std::weak_ptr<Hub>(hub.shared_from_this())] {
    if (auto live = weak.lock()) live->WriteDue();
  });
}

}  // namespace

void Hub::WriteSoon(std::shared_ptr<GatewayConnection> connection) {
  due.push_back(std::move(connection));
  PassEndSoon();
}

void Hub::SealSoon(std::shared_ptr<GatewayConnection> connection) {
  sealing.push_back(std::move(connection));
  PassEndSoon();
}

void Hub::PassEndSoon() {
  // However many connections queue output in a turn, only the first posts the pass. The read count
  // is noted so that WriteDue can tell how many reads came in between.
  if (writePosted) return;
  writePosted = true;
  readsSeen = reads;
  PostWriteDue(*this);
}

// The end of a pass: one write per socket, by the workers when the pass
// is big enough to pay for their wake-up (as on the TCP ports). A turn
// that brought a full batch of reads may be followed by more; any other
// writes at once.
void Hub::WriteDue() {
  // With reads at 40 when the pass was posted and 52 now, this turn brought 12, and that number is
  // compared with kBusyTurnReads. A full pass or kGatheredTurns turns of waiting ends the delay,
  // so steady input cannot hold output back for good. writePosted stays true across the repost.
  const bool busyTurn = reads - readsSeen >= kBusyTurnReads;
  readsSeen = reads;
  if (busyTurn && !passFull && turnsWaited < kGatheredTurns) {
    ++turnsWaited;
    return PostWriteDue(*this);
  }
  turnsWaited = 0;
  passBytes = 0;
  passFull = false;
  // Their bytes join `due` now (writePosted holds off another post).
  auto sealingNow = std::move(sealing);
  sealing.clear();
  for (auto& connection : sealingNow) connection->SealPass();
  // Cleared before the writes start: output queued from here on posts a new pass. The swap
  // likewise leaves `due` free for connections that finish at once and have more to send, so the
  // list being walked does not change.
  writePosted = false;
  writing.swap(due);
  OutputWorkers* workers = network ? network->WorkersFor(writing.size()) : nullptr;
  for (auto& connection : writing) connection->StartSocketWrite(workers);
  writing.clear();
  // Only after every job has been added, so the workers are woken once for the whole pass.
  if (workers) workers->Dispatch();
}

// `counted` is the part of these bytes that CountWritten later takes off queuedBytes; it may
// differ from the length. For 104 bytes with 100 counted, 104 go to the socket and queuedBytes
// falls by 100. After a failed write nothing more is taken.
void GatewayConnection::QueueBytes(std::string_view bytes, size_t counted) {
  if (socketFailed_) return;
  out_.append(bytes);
  outCounted_ += counted;
  if (socketBusy_) return;  // goes with the next write
  socketBusy_ = true;
  if (auto hub = hub_.lock()) hub->WriteSoon(shared_from_this());
}

void GatewayConnection::DropQueuedBytes() {
  // Only what has not started goes; a write under way reads from sending_ and is left alone.
  out_.clear();
  outCounted_ = 0;
}

void GatewayConnection::WhenSent(std::function<void()> then) {
  // Runs at once when nothing is pending. Otherwise it waits until all output is gone, including
  // what is queued meanwhile, or until the write fails, so `then` must not take its call as proof
  // of delivery.
  if (!socketBusy_) return then();
  whenSent_.push_back(std::move(then));
}

void GatewayConnection::StartSocketWrite(OutputWorkers* workers) {
  if (!Socket().is_open()) return WriteFailed();
  // The output may have been dropped since the connection became due. Going through SocketWritten
  // still clears socketBusy_ and runs the waiting callbacks.
  if (out_.empty() || socketFailed_) return SocketWritten({});
  // The two buffers trade places: the writer gets a text that no longer changes, while new output
  // is appended to the other one, whose storage is reused.
  sending_->swap(out_);
  out_.clear();
  sendingCounted_ = std::exchange(outCounted_, 0);
  inflight_.texts.push_back(sending_);
  if (WritesThroughStream()) {
    return WriteThroughStream(*sending_, [self = shared_from_this()](const asio::error_code& ec) {
      WriteResult result;
      if (ec) result.outcome = WriteOutcome::Failed;
      // The stream reports once for the whole text, so everything is marked as written before
      // SocketWritten drops it.
      self->inflight_.head = self->inflight_.texts.size();
      self->SocketWritten(result);
    });
  }
  const int fd = Socket().native_handle();
  if (workers) {
    // From here until WorkerDone the worker uses the descriptor and inflight_. The flag makes
    // CloseSocket wait, and the job's shared pointer keeps the connection alive.
    atWorker_ = true;
    workers->Add(static_cast<unsigned>(slot()),
                 OutputJob{shared_from_this(), fd, &inflight_, {}, &GatewayConnection::WorkerDone});
    return;
  }
  SocketWritten(WriteOut(fd, inflight_, EngineVectors()));
}

void GatewayConnection::WorkerDone(OutputJob& job) {
  static_cast<GatewayConnection*>(job.owner.get())->SocketWritten(job.result);
}

void GatewayConnection::SocketWritten(const WriteResult& result) {
  atWorker_ = false;
  inflight_.DropWritten();
  // A close asked for during the worker's write is done now, whatever the result was. WriteFailed
  // then discards the rest and still runs the callbacks.
  if (closeWhenBack_) {
    closeWhenBack_ = false;
    CloseSocket();
    return WriteFailed();
  }
  switch (result.outcome) {
    case WriteOutcome::Written:
      // Counted only when the whole text has gone; after a partial write queuedBytes still
      // includes all of it.
      CountWritten(std::exchange(sendingCounted_, 0));
      if (sending_->capacity() > kKeptSendBuffer) sending_ = std::make_shared<std::string>();
      // Output that came during the write joins the next pass. socketBusy_ stays set, and the
      // callbacks go on waiting.
      if (!out_.empty() && !socketFailed_) {
        if (auto hub = hub_.lock()) return hub->WriteSoon(shared_from_this());
      }
      socketBusy_ = false;
      break;
    case WriteOutcome::WouldBlock:
      // The rest waits for room in the kernel's buffer, then goes on here.
      Socket().async_wait(asio::socket_base::wait_write,
                          [self = shared_from_this()](const asio::error_code& ec) {
                            // The wait also ends with an error when the socket is closed under it,
                            // which then counts as a failed write.
                            if (ec) return self->WriteFailed();
                            self->SocketWritten(WriteOut(self->Socket().native_handle(),
                                                         self->inflight_, EngineVectors()));
                          });
      return;
    case WriteOutcome::Failed:
      return WriteFailed();  // the read side reports the error
  }
  // Moved out first, because a callback may call WhenSent again or queue output.
  auto waiting = std::move(whenSent_);
  whenSent_.clear();
  for (auto& then : waiting) then();
  // If a callback queued more output, the connection is busy again and the idle call comes after
  // that write.
  if (!socketBusy_) OnSocketOutputIdle();
}

// Ends output for good: socketFailed_ makes QueueBytes refuse, so the buffers and counts cleared
// here stay empty. The waiting callbacks still run, as a close that waits for the last bytes would
// otherwise never happen.
void GatewayConnection::WriteFailed() {
  socketFailed_ = true;
  inflight_.clear();
  DropQueuedBytes();
  sendingCounted_ = 0;
  queuedBytes = 0;
  socketBusy_ = false;
  auto waiting = std::move(whenSent_);
  whenSent_.clear();
  for (auto& then : waiting) then();
  OnSocketOutputIdle();
}

void GatewayConnection::CloseSocket() {
  if (atWorker_) {
    closeWhenBack_ = true;  // the descriptor stays ours until the write is back
    return;
  }
  asio::error_code ignored;
  Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  Socket().close(ignored);
}

namespace {

// A relative file name in tarvelon.toml is taken from the data folder.
std::string InDataFolder(const std::string& folder, const std::string& file) {
  // An empty name is returned as it is, since joining it would give the folder itself.
  if (file.empty() || std::filesystem::path(file).is_absolute()) return file;
  return (std::filesystem::path(folder) / file).string();
}

// Where a user finds what a listener serves: the page's address (localhost
// when it listens on every interface), or the TLS port's address.
std::string ListenerAddress(const std::string& what, const std::string& bind, int port) {
  if (what != "web listener") return bind + ":" + std::to_string(port);
  const std::string host = bind == "0.0.0.0" ? "localhost" : bind;
  return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace

Gateway::Gateway(Server& server, TransportMux& mux, std::string webFolder)
    : server_(server),
      mux_(mux),
      webFolder_(webFolder.empty() ? ExecutableFolder() + "/web" : std::move(webFolder)) {
  if (server_.config().reverseLookup) {
    hostNames_ = std::make_unique<HostNames>(server_.io(), HostNames::kMaxQueued,
                                             HostNames::ResolverFor(server_.config()));
  }
  // Made before the hook is set, because CloseListeners uses the hub without a check. It serves
  // the gateway's whole life, across closings and openings.
  hub_ = std::make_shared<Hub>(server_.io(), mux_);
  mux_.SetListenerHook(this);
  server_.AddReloadListener(this);
}

Gateway::~Gateway() {
  // Both registrations are withdrawn first, so neither the server nor the mux calls into a gateway
  // that is closing.
  server_.RemoveReloadListener(this);
  mux_.SetListenerHook(nullptr);
  CloseListeners();
}

bool Gateway::OpenListeners(std::string& problem) {
  using Mode = EngineConfig::ExtraListeners;
  const Mode mode = server_.config().extraListeners;
  if (mode == Mode::Off) return true;
  CloseListeners();
  const ExtendedSettings& settings = server_.extended();
  const bool anyFree = mode == Mode::AnyFreePort;
  const std::string folder = server_.config().dataFolder;

  // Dropped here because RefreshHub keeps the old context when loading fails or no certificate is
  // named; without this, a listener could reopen with a certificate no longer configured.
  hub_->tls.reset();
  // A certificate that cannot be used leaves the TLS listener closed.
  problem = RefreshHub();
  std::weak_ptr<Hub> hub = hub_;
  auto open = [&](std::unique_ptr<Listener>& listener, std::unique_ptr<Listener>& listener6,
                  const std::string& address, int port, auto start, const std::string& what) {
    // Both twins get a copy of this callback, so IPv4 and IPv6 sockets go through the same
    // admission.
    auto accepted = [hub, start](tcp::socket socket) {
      auto live = hub.lock();
      asio::error_code ec;
      // Fails when the peer has already gone; without an address the socket cannot be counted, so
      // it is dropped.
      auto peer = socket.remote_endpoint(ec);
      if (!live || ec) return;
      // Counted from here, before any byte is read; beyond the limit the
      // socket is closed at once.
      Admission admission = Admission::Take(live, Side::Chat, peer.address().to_string());
      if (admission) start(std::move(socket), std::move(admission), live);
    };
    listener = std::make_unique<Listener>(server_.io(), accepted);
    std::string error;
    const std::string bind = anyFree ? "127.0.0.1" : address;
    if (!listener->Open(bind, anyFree ? 0 : static_cast<uint16_t>(port), error)) {
      const std::string alert = "The " + what + " cannot listen on " + bind + ":" +
                                std::to_string(port) + ": " + error;
      server_.LogAlert(alert);
      // The caller gets the first problem only; later ones are found in the log.
      if (problem.empty()) problem = alert;
      listener.reset();
    } else if (!anyFree) {
      server_.LogAlert("The " + what + " is open on " + bind + ":" + std::to_string(port));
      // Told after the service's own listeners, once Start Service is through.
      const std::string where = ListenerAddress(what, bind, port);
      asio::post(server_.io(), [hub, what, where, &observer = server_.observer()] {
        // The weak hub serves as a sign of life: nothing is announced once the gateway has been
        // destroyed.
        if (hub.lock()) observer.OnListening(what == "web listener" ? "web page" : "TLS chat server", where);
      });
    }
    // Its IPv6 twin, when it listens on every IPv4 interface (::1 beside the
    // tests' 127.0.0.1), on the port it got.
    if (!listener || !settings.bindIpv6 || (bind != "0.0.0.0" && !anyFree)) return;
    listener6 = std::make_unique<Listener>(server_.io(), accepted);
    const auto any6 = anyFree ? asio::ip::address_v6::loopback() : asio::ip::address_v6::any();
    const std::string where6 = "[" + any6.to_string() + "]:" + std::to_string(listener->Port());
    const Ipv6Listening outcome = listener6->OpenIpv6(any6, listener->Port());
    if (outcome.state != Ipv6Listening::State::Open) {
      // A missing IPv6 twin is reported but leaves `problem` alone, so the opening still counts as
      // a success with IPv4 only.
      listener6.reset();
      server_.ReportIpv6Shut(what, where6, outcome);
    } else if (!anyFree) {
      server_.LogAlert("The " + what + " is open on " + where6);
    }
  };
  if (settings.webPort != 0) {
    open(web_, web6_, settings.webBind, settings.webPort, StartWebSession, "web listener");
  }
  if (hub_->tls) {
    open(tlsChat_, tlsChat6_, "0.0.0.0", settings.tlsChatPort, StartTlsChatSession,
         "TLS chat listener");
  }
  // False does not mean that nothing is open: the web listener may be running while the TLS one
  // failed.
  return problem.empty();
}

// What the connections made from now on take of tarvelon.toml. A TLS
// certificate that cannot be read keeps the one in use (with the alert).
std::string Gateway::RefreshHub() {
  // The hub is changed in place, so the accept callbacks, which hold this same hub, see the new
  // values without being opened again.
  const ExtendedSettings& settings = server_.extended();
  hub_->webFolder = webFolder_;
  hub_->trustedProxies = settings.trustedProxies;
  hub_->webOrigins = settings.webOrigins;
  hub_->hostNames = hostNames_.get();
  hub_->keepalive = server_.ClientKeepalive();
  hub_->sessionTime = std::chrono::seconds(settings.webSessionTimeout);
  if (!settings.tlsCertificate.empty() && !settings.tlsKey.empty()) {
    const std::string folder = server_.config().dataFolder;
    std::string problem;
    auto tls = LoadTlsContext(InDataFolder(folder, settings.tlsCertificate),
                              InDataFolder(folder, settings.tlsKey), problem);
    // The context is replaced only after the new files have loaded, so a bad certificate at a
    // reload does not interrupt TLS.
    if (tls) {
      hub_->tls = std::move(tls);
    } else {
      server_.LogAlert(problem);
      return problem;
    }
  }
  return {};
}

void Gateway::OnSettingsReloaded() {
  // With neither listener open there is nothing to update; the next OpenListeners reads the
  // settings itself.
  if (web_ || tlsChat_) RefreshHub();
}

void Gateway::CloseListeners() {
  web_.reset();
  web6_.reset();
  tlsChat_.reset();
  tlsChat6_.reset();
  // Last, when no listener can admit another socket. It stops the sockets still registered as open
  // in the hub.
  hub_->StopUnslotted();
}

// The network is not owned here. While the pointer is null, WriteDue writes everything on its own
// thread.
void Gateway::ShareOutputWorkers(Network* network) { hub_->network = network; }

uint16_t Gateway::WebPort() const { return web_ ? web_->Port() : 0; }
uint16_t Gateway::TlsChatPort() const { return tlsChat_ ? tlsChat_->Port() : 0; }

}  // namespace tarvelon::gateway
