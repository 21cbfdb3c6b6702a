#pragma once

// What the gateway's listeners and connections share. Connections keep the
// hub weakly: once the gateway is gone they stop at their next step.

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/asio.h"
#include "net/host_names.h"
#include "core/lifetime.h"
#include "net/output_workers.h"
#include "net/socket_options.h"
#include "net/transport_mux.h"

namespace tarvelon {
class Network;
}

namespace tarvelon::gateway {

class GatewayConnection;

// A gateway socket that holds no slot (yet): an HTTP session, a WebSocket
// upgrade, a TLS handshake. Stop ends it at once.
class Unslotted {
 public:
  virtual ~Unslotted() = default;
  virtual void Stop() = 0;
};

// Lives as long as the gateway; its settings are read again at each opening
// of the listeners.
struct Hub : std::enable_shared_from_this<Hub> {
  Hub(asio::io_context& io, TransportMux& mux) : io(io), mux(mux) {}

  asio::io_context& io;
  TransportMux& mux;
  std::string webFolder;
  std::vector<std::string> trustedProxies;
  std::vector<std::string> webOrigins;
  std::shared_ptr<asio::ssl::context> tls;  // none: plain only
  HostNames* hostNames = nullptr;            // none: no reverse lookups
  KeepaliveSettings keepalive;               // as on the plain ports
  std::chrono::seconds sessionTime{30};      // from the accept to a slot or the end

  // The sockets without a slot, each counted against its address from its
  // accept (a trusted proxy's are not: its clients are counted by slot).
  struct Open {
    std::string address;
    bool counted = false;
    std::weak_ptr<Unslotted> owner;
  };
  std::unordered_map<uint64_t, Open> open;
  uint64_t nextOpen = 1;

  // Ends every socket without a slot (Stop Service), its count released.
  void StopUnslotted();

  // The sockets with output of this pass, written together once the pass
  // is over: by the network's output workers when there are enough of them.
  Network* network = nullptr;  // none: always on the engine thread
  std::vector<std::shared_ptr<GatewayConnection>> due;
  std::vector<std::shared_ptr<GatewayConnection>> writing;  // due while written, for its capacity
  bool writePosted = false;
  void WriteSoon(std::shared_ptr<GatewayConnection> connection);
  void WriteDue();
  // Asio hands over at most 128 ready sockets a turn, where the TCP ports
  // read every ready socket before their pass is written; so while turns
  // bring about a full batch of reads (kBusyTurnReads), the pass waits a few
  // of them (kGatheredTurns) and a receiver's lines from many senders leave
  // in one write. A turn of fewer reads (a small room, a PONG) is no sign of
  // more to come, and a pass that holds much already (kPassBytesBound in
  // all, kConnectionBytesBound for one connection) gains nothing by waiting.
  static constexpr uint64_t kBusyTurnReads = 64;
  static constexpr int kGatheredTurns = 8;
  static constexpr size_t kPassBytesBound = 256 << 10;
  static constexpr size_t kConnectionBytesBound = 16 << 10;
  void NoteRead() { ++reads; }
  // Engine output queued for the pass; `connectionHolds`: what its
  // connection holds now.
  void NoteQueued(size_t bytes, size_t connectionHolds) {
    passBytes += bytes;
    if (passBytes > kPassBytesBound || connectionHolds > kConnectionBytesBound) passFull = true;
  }
  // A connection whose stream turns the pass's texts into the socket's
  // bytes (TLS: one SSL_write) at the pass's end, before it is written.
  std::vector<std::shared_ptr<GatewayConnection>> sealing;
  void SealSoon(std::shared_ptr<GatewayConnection> connection);
  void PassEndSoon();  // WriteDue, once
  uint64_t reads = 0;      // socket reads of the slot connections so far
  uint64_t readsSeen = 0;  // at the last look of the waiting pass
  int turnsWaited = 0;
  size_t passBytes = 0;   // queued since the last write of a pass
  bool passFull = false;  // past a bound: written at the turn's end
};

// A socket's place among the hub's open sockets, held by whichever object
// owns the socket now. It is given up once: when that object goes, when the
// socket asks for its slot, or when Stop Service ends the socket.
class Admission {
 public:
  Admission() = default;
  // Asks the engine at the accept; an empty admission when it says no.
  static Admission Take(const std::shared_ptr<Hub>& hub, Side side, const std::string& address);
  Admission(Admission&& other) noexcept
      : hub_(std::move(other.hub_)), id_(std::exchange(other.id_, 0)) {}
  Admission& operator=(Admission&& other) noexcept {
    if (this != &other) {
      End();
      hub_ = std::move(other.hub_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;
  ~Admission() { End(); }

  explicit operator bool() const { return id_ != 0; }
  // The object that owns the socket from now on (what Stop Service ends).
  void Hand(std::weak_ptr<Unslotted> owner);
  // Gives the place up: the count is released.
  void End();

 private:
  std::weak_ptr<Hub> hub_;
  uint64_t id_ = 0;
};

// What the gateway's slot connections share: the hub, their admission, the
// overflow rule and the order of their end (what was written goes out, then
// the stream's closing step). Each kind keeps its own output queue, since
// what it writes differs (frames or a byte stream); it counts what it holds
// here and calls Overflowed once the rule is broken.
class GatewayConnection : public ExternalConnection,
                          public Unslotted,
                          public std::enable_shared_from_this<GatewayConnection> {
  // The stream under the protocol layers counts their writes and drops a
  // client whose queue those writes push over the rule.
  template <class Next>
  friend class QueuedStream;

 public:
  GatewayConnection(std::weak_ptr<Hub> hub, Admission admission)
      : hub_(std::move(hub)), admission_(std::move(admission)) {}

  void Stop() override { Abort(); }

  void Close() override {
    if (closing) return;
    closing = true;
    if (!writing_) Finish();
  }

  // While reading is stopped no read is started; the next one starts when it
  // resumes, and TCP holds the sender back meanwhile.
  void SetReading(bool enabled) override {
    readPaused_ = !enabled;
    if (enabled && readWanted_ && !closing && !closed_) {
      readWanted_ = false;
      StartRead();
    }
  }

 protected:
  // Asks the engine for a slot as a TCP connection does; with a slot, the
  // peer's host name is looked up as for TCP. False when refused.
  bool Admit(Hub& hub) {
    admission_.End();  // from here the slot counts, or nothing does
    if (!hub.mux.Offer(shared_from_this())) return false;
    if (hub.hostNames) {
      // The answer names this connection: once it has gone, a new one on
      // the same slot never gets it.
      std::weak_ptr<Hub> weakHub = hub_;
      std::string address = peerAddress;
      hub.hostNames->Lookup(address, [weakHub, id = id, address](std::string name) {
        auto live = weakHub.lock();
        ExternalConnection* connection = live ? live->mux.Current(id) : nullptr;
        // A name that is just the address again means none is known.
        if (connection && name != address) connection->hostName = std::move(name);
      });
    }
    return true;
  }

  // Whether output may still be queued.
  bool Writable() const { return !closing && !closed_ && !overflowed; }

  // Counts engine output of this pass (for the overflow rule and the hub's
  // wait).
  void CountPassOutput(size_t bytes) {
    CountQueued(bytes);
    if (auto hub = hub_.lock()) hub->NoteQueued(bytes, queuedBytes);
  }

  template <class Derived>
  std::shared_ptr<Derived> Self() {
    return std::static_pointer_cast<Derived>(shared_from_this());
  }
  // A reader that stopped reading (CountQueued broke the rule): output is
  // dropped, and after the current handler the engine drops the client and
  // the socket is closed. Once: the rule may break in a protocol layer's
  // write (QueuedStream) as well as in Write.
  void DropOverflowed(const asio::any_io_executor& executor) {
    if (dropping_) return;
    dropping_ = true;
    auto self = shared_from_this();
    asio::post(executor, [self, id = id] {
      if (auto hub = self->hub_.lock()) hub->mux.SendQueueExceeded(id);
      self->Abort();
    });
  }
  // Starts the next read, or keeps it for when reading resumes.
  void ReadNext() {
    if (readPaused_) {
      readWanted_ = true;
    } else {
      StartRead();
    }
  }
  // Starts one read of the stream.
  virtual void StartRead() = 0;
  // The stream's own closing step, once the output is out.
  virtual void Finish() = 0;
  // Closes the socket at once.
  virtual void Abort() = 0;

 public:
  // --- The socket's bytes (frames or TLS records), engine thread only -----
  // Every byte for the socket goes through here, so one write at a time is
  // out, whoever made the bytes. `counted`: the engine's bytes they carry,
  // counted as written once they have left.
  void QueueBytes(std::string_view bytes, size_t counted);
  // Drops what is queued and not yet handed to a write (an overflow).
  void DropQueuedBytes();
  // Runs `then` once everything queued has left, or its write failed.
  void WhenSent(std::function<void()> then);
  // Writes what is queued: handed to `workers`, or here when none.
  void StartSocketWrite(OutputWorkers* workers);
  // Closes the socket; while a worker writes to it, once its write is back.
  void CloseSocket();

 protected:
  // A connection whose queue holds plain bytes for a TLS stream (a
  // WebSocket over TLS) writes them through it, on the engine thread.
  using StreamWritten = std::function<void(const asio::error_code&)>;
  virtual bool WritesThroughStream() const { return false; }
  virtual void WriteThroughStream(const std::string& /*bytes*/, StreamWritten /*done*/) {}
  bool SocketOutputIdle() const { return !socketBusy_; }
  // Everything queued has left (or failed): the output of the stream
  // above may go on.
  virtual void OnSocketOutputIdle() {}
  // The pass's end came (Hub::SealSoon): its texts become socket bytes.
  friend struct Hub;
  virtual void SealPass() {}
  virtual asio::ip::tcp::socket& Socket() = 0;

  std::weak_ptr<Hub> hub_;
  Admission admission_;  // until the connection asks for its slot
  bool writing_ = false;
  bool closed_ = false;
  bool readPaused_ = false;
  bool readWanted_ = false;

 private:
  void SocketWritten(const WriteResult& result);
  void WriteFailed();
  static void WorkerDone(OutputJob& job);

  std::string out_;        // queued, not yet handed to a write
  size_t outCounted_ = 0;  // engine bytes in out_
  std::shared_ptr<std::string> sending_ = std::make_shared<std::string>();
  size_t sendingCounted_ = 0;
  OutputQueue inflight_;          // sending_ while it is written
  bool socketBusy_ = false;       // bytes queued or a write out
  bool atWorker_ = false;         // a worker writes to the socket now
  bool closeWhenBack_ = false;    // CloseSocket came while a worker wrote
  bool socketFailed_ = false;     // a write failed: nothing more is written
  bool dropping_ = false;         // DropOverflowed has run
  std::vector<std::function<void()>> whenSent_;
};

// The largest WebSocket message taken from a client (one line).
inline constexpr size_t kMaxWebMessage = 8192;
// The most text of messages read in a row that is handed on as one arrival
// (as much as one read of a TCP socket takes).
inline constexpr size_t kMaxArrival = 65536;

// A connection on the web port: HTTP or HTTPS (told apart by its first
// bytes), serving the page or upgrading to a WebSocket slot.
void StartWebSession(asio::ip::tcp::socket socket, Admission admission,
                     const std::shared_ptr<Hub>& hub);

// A connection on the TLS chat port: after the handshake, a chat slot.
void StartTlsChatSession(asio::ip::tcp::socket socket, Admission admission,
                         const std::shared_ptr<Hub>& hub);

// The certificate and key as a TLS server context; none, with `problem`
// naming the file, when they cannot be used.
std::shared_ptr<asio::ssl::context> LoadTlsContext(const std::string& certificate,
                                                   const std::string& key, std::string& problem);

// One accepting socket; each accepted connection goes to `start`.
class Listener {
 public:
  using Start = std::function<void(asio::ip::tcp::socket)>;
  Listener(asio::io_context& io, Start start) : io_(io), start_(std::move(start)), retry_(io) {}
  ~Listener() { Close(); }

  bool Open(const std::string& address, uint16_t port, std::string& error);
  // [address]:port, IPv6 only, beside an IPv4 listener.
  Ipv6Listening OpenIpv6(const asio::ip::address_v6& address, uint16_t port);
  void Close();
  uint16_t Port() const;

 private:
  void Accept();

  asio::io_context& io_;
  Start start_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  asio::steady_timer retry_;
  Lifetime life_;  // last: accepts and retries that outlive the listener do nothing
};

}  // namespace tarvelon::gateway
