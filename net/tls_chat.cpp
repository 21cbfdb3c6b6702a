// The TLS chat port: after the handshake a connection is a chat slot whose
// bytes are cut into lines as on the plain chat port.

#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <deque>

#include "core/framing.h"
#include "net/connection_base.h"
#include "net/queued_stream.h"
#include "net/sessions.h"

namespace tarvelon::gateway {
namespace {

namespace beast = boost::beast;
using asio::ip::tcp;

// A write buffer larger than this is given back once written (a burst
// should not stay with an idle connection).
constexpr size_t kKeptSendBuffer = 16384;

class TlsChatConnection : public GatewayConnection {
 public:
  TlsChatConnection(tcp::socket socket, asio::ssl::context& tls, std::weak_ptr<Hub> hub,
                    Admission admission, std::chrono::seconds handshakeTime)
      : GatewayConnection(std::move(hub), std::move(admission)),
        handshakeTime_(handshakeTime),
        stream_(QueuedStream<beast::tcp_stream>(beast::tcp_stream(std::move(socket))), tls),
        idle_(stream_.get_executor()),
        limit_(stream_.get_executor()) {
    stream_.next_layer().QueueInto(this);
  }

  void Start() {
    auto& socket = beast::get_lowest_layer(stream_).socket();
    asio::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    if (ec) return;
    id.side = Side::Chat;
    peerAddress = peer.address().to_string();
    peerPort = peer.port();
    auto local = socket.local_endpoint(ec);
    if (!ec) localAddress = local.address().to_string();
    ArmLimit(handshakeTime_);
    auto self = Self<TlsChatConnection>();
    admission_.Hand(self);
    stream_.async_handshake(asio::ssl::stream_base::server, [self](const asio::error_code& error) {
      auto hub = self->hub_.lock();
      // The limit's wait holds the connection: ended here, a failed
      // handshake's socket closes now.
      self->limit_.cancel();
      if (error || !hub) return;
      if (self->Admit(*hub)) self->ReadNext();
    });
  }

  void Write(const SharedText& text) override {
    if (!Writable() || text->empty()) return;
    CountPassOutput(text->size());
    queue_.push_back(text);
    if (overflowed) {
      queue_.clear();
      DropOverflowed(stream_.get_executor());
      return;
    }
    if (!writing_) WriteSoon();
  }

 private:
  // The first text of a pass waits for the rest of the pass (the hub's,
  // over as many turns as it waits), so they are one SSL_write and leave
  // in one write; until then a Close waits too.
  void WriteSoon() {
    writing_ = true;
    if (auto hub = hub_.lock()) return hub->SealSoon(shared_from_this());
    asio::post(stream_.get_executor(), [self = Self<TlsChatConnection>()] { self->SealPass(); });
  }

  void SealPass() override {
    writing_ = false;
    WriteNext();
  }

  void StartRead() override {
    auto self = Self<TlsChatConnection>();
    stream_.async_read_some(asio::buffer(chunk_), [self](const asio::error_code& ec, size_t n) {
      self->OnRead(ec, n);
    });
  }

  void OnRead(const asio::error_code& ec, size_t n) {
    if (closed_) return;
    auto hub = hub_.lock();
    if (!hub) return;
    if (ec) {
      if (assembler_.HasRest()) Deliver(*hub, assembler_.TakeRest());
      closed_ = true;
      if (EndedByPeer(ec)) {
        hub->mux.PeerClosed(id);
      } else {
        hub->mux.Failed(id, ec.value(), ec.message());
      }
      return;
    }
    hub->NoteRead();
    unreported_ += n;
    const bool held = ReadLines(assembler_, std::string_view(chunk_.data(), n),
                                hub->mux.lineLength(), [&](std::string_view text) {
                                  Deliver(*hub, text);
                                  return slot() != 0 && !closing;
                                });
    if (!held || slot() == 0 || closing) return;
    if (assembler_.HasRest()) {
      ArmIdleFlush();
    } else {
      idle_.cancel();
    }
    ReadNext();
  }

  void Deliver(Hub& hub, std::string_view text) {
    size_t bytes = unreported_;
    unreported_ = 0;
    hub.mux.Arrive(id, text, bytes);
  }

  // An unfinished line that waits too long is handed on as it is.
  void ArmIdleFlush() {
    idle_.expires_after(std::chrono::milliseconds(kUnfinishedLineWaitMs));
    auto self = Self<TlsChatConnection>();
    idle_.async_wait([self](const asio::error_code& ec) {
      auto hub = self->hub_.lock();
      if (ec || !hub || self->closed_ || !self->assembler_.HasRest()) return;
      self->Deliver(*hub, self->assembler_.TakeRest());
    });
  }

  // Everything queued goes out as one buffer: asio's TLS stream writes only
  // the first buffer of a sequence per SSL_write, so a gathered write would
  // make a record of every line. The records join the socket's queue below
  // the TLS stream, written at the end of the pass with the other sockets'.
  void WriteNext() {
    if (queue_.empty()) {
      if (closing) Finish();
      return;
    }
    writing_ = true;
    sending_.clear();
    for (const auto& text : queue_) sending_ += *text;
    queue_.clear();
    auto self = Self<TlsChatConnection>();
    asio::async_write(stream_, asio::buffer(sending_), [self](const asio::error_code& ec,
                                                              size_t written) {
      self->writing_ = false;
      self->CountWritten(written);
      if (self->sending_.capacity() > kKeptSendBuffer) std::string().swap(self->sending_);
      if (self->overflowed) return;
      if (ec) {
        self->queue_.clear();
        self->queuedBytes = 0;
        if (self->closing) self->Abort();
        return;  // the read side reports the error
      }
      self->WriteNext();
    });
  }

  void Finish() override {
    if (closed_) return Abort();
    closed_ = true;
    idle_.cancel();
    ArmLimit(std::chrono::seconds(5));
    auto self = Self<TlsChatConnection>();
    stream_.async_shutdown([self](const asio::error_code&) {
      self->WhenSent([self] { self->Abort(); });
    });
  }

  void Abort() override {
    closed_ = true;
    idle_.cancel();
    limit_.cancel();
    CloseSocket();
  }

  // The handshake's and the shutdown's time limits. Not the tcp_stream's
  // expiry: that closes the descriptor itself, maybe under an output worker
  // writing the queued records; Abort goes through CloseSocket.
  void ArmLimit(std::chrono::seconds limit) {
    limit_.expires_after(limit);
    limit_.async_wait([self = Self<TlsChatConnection>()](const asio::error_code& ec) {
      if (!ec) self->Abort();
    });
  }

  tcp::socket& Socket() override { return beast::get_lowest_layer(stream_).socket(); }

  std::chrono::seconds handshakeTime_;
  asio::ssl::stream<QueuedStream<beast::tcp_stream>> stream_;
  asio::steady_timer idle_;
  asio::steady_timer limit_;
  LineAssembler assembler_;
  std::array<char, 4096> chunk_{};
  size_t unreported_ = 0;
  std::deque<SharedText> queue_;
  std::string sending_;  // the texts being written, kept for its capacity
};

}  // namespace

void StartTlsChatSession(tcp::socket socket, Admission admission, const std::shared_ptr<Hub>& hub) {
  if (!hub->tls) return;
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  EnableClientKeepalive(socket.native_handle(), hub->keepalive);
  std::make_shared<TlsChatConnection>(std::move(socket), *hub->tls, hub, std::move(admission),
                                      hub->sessionTime)
      ->Start();
}

}  // namespace tarvelon::gateway
