// The web port: HTTP(S) for the page's files, WebSocket upgrades on
// /directory and /chat that become directory and chat slots.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fstream>
#include <sstream>

#include "net/charset.h"
#include "net/connection_base.h"
#include "net/queued_stream.h"
#include "net/sessions.h"
#include "net/web_files.h"
#include "net/web_policy.h"
#include "net/ws_frames.h"

namespace tarvelon::gateway {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = asio::ssl::stream<beast::tcp_stream>;
using Request = http::request<http::string_body>;

constexpr std::string_view kTextProtocol = "text.ircv3.net";
// A frame buffer larger than this is given back once queued.
constexpr size_t kMaxWebBatch = 65536;
constexpr std::string_view kBinaryProtocol = "binary.ircv3.net";

// Chooses the TLS branches at compile time, since a plain tcp_stream has no handshake or TLS
// shutdown to call.
template <class Stream>
constexpr bool kSecure = std::is_same_v<Stream, TlsStream>;

// The subprotocol taken from the client's list: the first one known; ""
// when the client asks for none (then text).
std::optional<std::string> ChooseProtocol(std::string_view offered) {
  // Empty and nullopt mean different things to Upgrade: empty goes on as text with no subprotocol
  // in the answer, nullopt is refused with a 400.
  if (offered.empty()) return std::string();
  while (!offered.empty()) {
    size_t comma = offered.find(',');
    std::string_view name = offered.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // The client's order decides: "foo, binary.ircv3.net, text.ircv3.net" gives binary.
    if (name == kTextProtocol || name == kBinaryProtocol) return std::string(name);
    offered = comma == std::string_view::npos ? std::string_view() : offered.substr(comma + 1);
  }
  return std::nullopt;
}

// Gives the first header of that name. A missing header and an empty one both come back as "", so
// callers cannot tell them apart.
std::string Header(const Request& request, http::field field) {
  auto found = request.find(field);
  return found == request.end() ? std::string() : std::string(found->value());
}

std::string Header(const Request& request, std::string_view name) {
  auto found = request.find(beast::string_view(name.data(), name.size()));
  return found == request.end() ? std::string() : std::string(found->value());
}

// Every header of that name, joined in order with ", " (a header sent more
// than once is one list, RFC 9110 5.3): a proxy may add its own
// X-Forwarded-For beside the client's.
std::string JoinedHeader(const Request& request, std::string_view name) {
  std::string joined;
  auto [first, last] = request.equal_range(beast::string_view(name.data(), name.size()));
  for (auto it = first; it != last; ++it) {
    // Order matters to ClientAddress, which reads the list from its right end: the last header
    // sent has to end up rightmost.
    if (!joined.empty()) joined += ", ";
    joined.append(it->value().data(), it->value().size());
  }
  return joined;
}

// --- A WebSocket slot ----------------------------------------------------------------

template <class Stream>
class WebSocketConnection : public GatewayConnection {
 public:
  WebSocketConnection(Stream stream, std::weak_ptr<Hub> hub, Admission admission, bool text)
      : GatewayConnection(std::move(hub), std::move(admission)),
        ws_(QueuedStream<Stream>(std::move(stream))),
        text_(text) {
    ws_.next_layer().QueueInto(this);
  }

  void Start(Request request, std::string protocol) {
    // weak_from_this is empty until a shared_ptr owns the object, so this belongs here and not in
    // the constructor.
    admission_.Hand(weak_from_this());
    // Upgrade has switched off the TCP stream's own deadline, so from here these timeouts are what
    // ends a stalled handshake or a dead peer.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The subprotocol is named only when the client asked for one: a browser fails a connection
    // whose answer names a subprotocol it did not offer. The string is captured by copy, so the
    // decorator does not depend on Start's parameter.
    ws_.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
      res.set(http::field::server, "tarvelonServer");
      if (!protocol.empty()) res.set(http::field::sec_websocket_protocol, protocol);
    }));
    // The frames written here are plain ones: no extension may be agreed.
    ws_.set_option(websocket::permessage_deflate{});
    // Set before the accept so that it holds from the first message on. A longer message ends the
    // read with message_too_big, which OnRead reports as 1009.
    if (auto hub = hub_.lock()) ws_.read_message_max(std::max(kMaxWebMessage, hub->mux.lineLength()));
    // Capturing plain `this` is enough because ws_ is a member; a shared pointer stored here would
    // make the connection own itself and never be freed.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) peerClosing_ = true;
    });
    auto self = Self<WebSocketConnection>();
    // The handler's shared pointer keeps the connection alive while the accept is pending; the
    // reads and the close do the same.
    ws_.async_accept(request, [self](const asio::error_code& ec) { self->OnAccepted(ec); });
  }

  // Each line one message, framed here straight into the socket's queue
  // (the frames of a pass leave in one write); the engine's bytes count
  // against the overflow rule until their frames have left.
  void Write(const SharedText& text) override {
    if (!Writable() || text->empty()) return;
    CountPassOutput(text->size());
    if (overflowed) {
      DropQueuedBytes();  // what a write has taken already still goes
      DropOverflowed(ws_.get_executor());
      return;
    }
    frames_.clear();
    AppendLineFrames(frames_, *text, text_);
    // Raised before the bytes are queued; OnSocketOutputIdle lowers it again once they are out.
    writing_ = true;
    // The queue gets the framed bytes, but the count passed beside them is the engine's own text
    // size, the same number CountPassOutput was given.
    QueueBytes(frames_, text->size());
    // Here and at the next clear the buffer's content goes away, so QueueBytes must not be left
    // holding a reference to frames_.
    if (frames_.capacity() > kMaxWebBatch) std::string().swap(frames_);
  }

 private:
  void OnAccepted(const asio::error_code& ec) {
    auto hub = hub_.lock();
    if (ec || !hub) return;
    // Admission waits for a finished handshake, and no message is read unless Admit agrees.
    if (Admit(*hub)) ReadNext();
  }

  void StartRead() override {
    auto self = Self<WebSocketConnection>();
    ws_.async_read(input_, [self](const asio::error_code& ec, size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(const asio::error_code& ec, size_t n) {
    // Finish and Abort set closed_, so a read that completes after either of them is dropped,
    // whether it brings data or an error.
    if (closed_) return;
    auto hub = hub_.lock();
    if (!hub) return;
    if (ec) {
      DeliverArrival(*hub);  // what came before the end is handled first
      closed_ = true;  // the stream has ended its side already
      // A close frame, or the TCP connection ending without one, as on TCP.
      // After the peer's close frame, a failure to answer it is its going too.
      if (peerClosing_ || ec == websocket::error::closed || EndedByPeer(ec)) {
        hub->mux.PeerClosed(id);
      } else if (ec == websocket::error::message_too_big) {
        hub->mux.Failed(id, 1009, "Message too long");
      } else if (ec == websocket::error::bad_frame_payload) {
        hub->mux.Failed(id, 1007, "Invalid UTF-8");
      } else if (ec == websocket::condition::protocol_violation) {
        hub->mux.Failed(id, 1002, "Protocol error");
      } else {
        hub->mux.Failed(id, ec.value(), ec.message());
      }
      return;
    }
    hub->NoteRead();
    // async_read completes with one whole message, so input_ holds exactly that message. It is
    // copied out before consume, which makes the buffer's bytes invalid.
    std::string message = beast::buffers_to_string(input_.data());
    input_.consume(n);
    // One line per message; a line end at its end is forgiven.
    if (message.ends_with("\r\n")) {
      message.resize(message.size() - 2);
    } else if (message.ends_with('\n')) {
      message.pop_back();
    }
    // Without this check one message could carry several lines. Lines from earlier messages are
    // delivered first, so they are handled before the failure.
    if (message.find_first_of("\r\n") != std::string::npos) {
      DeliverArrival(*hub);
      // Finish sends closeReason_, so it is set before the mux hears of the failure.
      closeReason_ = websocket::close_reason(websocket::close_code::policy_error,
                                             "Line break inside a message");
      hub->mux.Failed(id, 1008, "Line break inside a message");
      return;
    }
    // The engine works on Windows-1252 bytes. Binary messages are taken as such already; only text
    // messages arrive as UTF-8.
    if (ws_.got_text()) message = Utf8ToCp1252(message);
    arrival_ += message;
    // Puts back the one line end that each line of an arrival needs, whether or not the client
    // sent its own.
    arrival_ += "\r\n";
    // Counts the message as received, before the line end was cut and the text converted, so it
    // can differ from arrival_.size().
    arrivalBytes_ += n;
    // The messages the socket already holds are one arrival, as one read of
    // a TCP socket is: flood control then holds the backlog the same way.
    if (arrival_.size() < kMaxArrival && SocketHoldsMore()) return StartRead();
    DeliverArrival(*hub);
    // Handling the arrival may have ended this connection, so its state is looked at again before
    // another read starts.
    if (slot() != 0 && !closing) ReadNext();
  }

  // Asked of the kernel only when the last read does not tell.
  bool SocketHoldsMore() {
    if (!ws_.next_layer().MayHoldMore()) return false;
    asio::error_code ec;
    // If the query fails, the answer is no, and what has been gathered is delivered at once.
    return beast::get_lowest_layer(ws_).socket().available(ec) > 0 && !ec;
  }

  void DeliverArrival(Hub& hub) {
    if (arrival_.empty()) return;
    // Text and count are both taken out before the mux runs, so code that comes back here during
    // Arrive finds nothing to deliver twice.
    std::string text = std::move(arrival_);
    arrival_.clear();
    const size_t bytes = std::exchange(arrivalBytes_, 0);
    hub.mux.Arrive(id, text, bytes);
  }

  void OnSocketOutputIdle() override {
    writing_ = false;
    // A close asked for while output was still queued is carried out here, after the last bytes
    // have left.
    if (closing) Finish();
  }

  // The closing handshake, once the output is out.
  void Finish() override {
    // Makes the handshake start at most once, and not at all after Abort or a read that ended in
    // an error.
    if (closed_) return;
    closed_ = true;
    auto self = Self<WebSocketConnection>();
    ws_.async_close(closeReason_, [self](const asio::error_code&) {});
  }

  void Abort() override {
    // Set before the socket closes, so the read that fails because of it is ignored in OnRead.
    closed_ = true;
    CloseSocket();
  }

  tcp::socket& Socket() override { return beast::get_lowest_layer(ws_).socket(); }
  // Callers must ask this first: on a plain connection WriteThroughStream has an empty body and
  // would never call `done`.
  bool WritesThroughStream() const override { return kSecure<Stream>; }
  void WriteThroughStream(const std::string& bytes, StreamWritten done) override {
    if constexpr (kSecure<Stream>) {
      // asio::buffer only points at `bytes`, so the caller has to keep the string alive and
      // unchanged until `done` runs.
      asio::async_write(ws_.next_layer().below(), asio::buffer(bytes),
                        [done = std::move(done)](const asio::error_code& ec, size_t) { done(ec); });
    }
  }

  websocket::stream<QueuedStream<Stream>> ws_;
  bool text_;
  beast::flat_buffer input_;
  std::string arrival_;  // messages read in a row, handed on as one arrival
  size_t arrivalBytes_ = 0;
  std::string frames_;   // the frames of one text, kept for its capacity
  websocket::close_reason closeReason_{websocket::close_code::normal};
  bool peerClosing_ = false;  // the peer's close frame has come
};

// --- HTTP -------------------------------------------------------------------------------

using Deadline = std::chrono::steady_clock::time_point;

// Until it upgrades or ends, a session lives at most until its deadline,
// however many keep-alive requests it makes.
template <class Stream>
class HttpSession : public Unslotted, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream stream, beast::flat_buffer buffer, std::weak_ptr<Hub> hub,
              Admission admission, Deadline deadline)
      : stream_(std::move(stream)),
        buffer_(std::move(buffer)),
        hub_(std::move(hub)),
        admission_(std::move(admission)),
        deadline_(deadline) {}

  // Closing the socket makes the pending operation finish with an error, and its handler then lets
  // go of the session.
  void Stop() override { beast::get_lowest_layer(stream_).close(); }

  void Start() {
    admission_.Hand(this->weak_from_this());
    if constexpr (kSecure<Stream>) {
      auto self = this->shared_from_this();
      beast::get_lowest_layer(stream_).expires_at(deadline_);
      // The Detector has already read the start of the TLS hello into buffer_. The handshake is
      // fed those bytes first, and the ones it used are then removed, so that Read does not take
      // them for HTTP.
      stream_.async_handshake(asio::ssl::stream_base::server, buffer_.data(),
                              [self](const asio::error_code& ec, size_t used) {
                                if (ec) return;
                                self->buffer_.consume(used);
                                self->Read();
                              });
    } else {
      Read();
    }
  }

 private:
  void Read() {
    // A Beast parser handles one message only, so each keep-alive request gets a new one with its
    // limits set again.
    parser_.emplace();
    parser_->header_limit(8192);
    parser_->body_limit(4096);
    // The same absolute time is set for each request, so a new request does not gain the client
    // more time.
    beast::get_lowest_layer(stream_).expires_at(deadline_);
    auto self = this->shared_from_this();
    http::async_read(stream_, buffer_, *parser_,
                     [self](const asio::error_code& ec, size_t) { self->OnRequest(ec); });
  }

  void OnRequest(const asio::error_code& ec) {
    // Covers a client that closed, a passed deadline and a request over the limits alike: no
    // answer is sent, the connection just ends.
    if (ec) return End();
    auto hub = hub_.lock();
    if (!hub) return;
    Request request = parser_->release();
    if (websocket::is_upgrade(request)) return Upgrade(std::move(request), *hub);
    Serve(request, *hub);
  }

  void Upgrade(Request request, Hub& hub) {
    std::string_view target(request.target().data(), request.target().size());
    target = target.substr(0, target.find('?'));
    Side side;
    if (target == "/directory") {
      side = Side::Directory;
    } else if (target == "/chat") {
      side = Side::Chat;
    } else {
      return Reply(request, http::status::not_found, "No such WebSocket endpoint.\n");
    }
    asio::error_code ec;
    tcp::endpoint peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    // No remote endpoint means the peer is already gone, so there is nobody to answer.
    if (ec) return;
    const std::string peerAddress = peer.address().to_string();
    const bool viaProxy = IsTrustedProxy(peerAddress, hub.trustedProxies);
    // Behind a trusted proxy the page's origin is the one the proxy serves.
    std::string scheme = viaProxy ? Header(request, "X-Forwarded-Proto") : std::string();
    std::string host = viaProxy ? Header(request, "X-Forwarded-Host") : std::string();
    if (host.empty()) host = Header(request, http::field::host);
    // With a proxy that ends TLS and connects here in plain, "X-Forwarded-Proto: https" makes the
    // expected origin an https one. Without the header this connection's own kind decides.
    bool secure = scheme.empty() ? kSecure<Stream> : scheme == "https";
    if (!OriginAllowed(Header(request, http::field::origin), OwnOrigin(secure, host),
                       hub.webOrigins)) {
      return Reply(request, http::status::forbidden, "This page's origin may not connect.\n");
    }
    auto protocol = ChooseProtocol(Header(request, http::field::sec_websocket_protocol));
    if (!protocol) {
      return Reply(request, http::status::bad_request,
                   "Offer text.ircv3.net or binary.ircv3.net.\n");
    }
    // The refusals come before this point because Reply needs stream_, which is moved away below.
    // The session's deadline is lifted here, or it would cut off a long-lived WebSocket.
    beast::get_lowest_layer(stream_).expires_never();
    // Read before the stream moves. A failure is not fatal: localAddress is then simply left
    // unset.
    auto local = beast::get_lowest_layer(stream_).socket().local_endpoint(ec);
    // An empty protocol is not the binary one, so a client that asked for none gets text frames.
    auto connection = std::make_shared<WebSocketConnection<Stream>>(
        std::move(stream_), hub_, std::move(admission_), *protocol != kBinaryProtocol);
    // Side and addresses are filled in before Start, because admission in OnAccepted comes after
    // it and works on a complete connection.
    connection->id.side = side;
    connection->peerAddress =
        ClientAddress(peerAddress, JoinedHeader(request, "X-Forwarded-For"), hub.trustedProxies);
    connection->peerPort = peer.port();
    if (!ec) connection->localAddress = local.address().to_string();
    connection->Start(std::move(request), *protocol);
  }

  void Serve(const Request& request, const Hub& hub) {
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return Reply(request, http::status::method_not_allowed, "Only GET and HEAD.\n");
    }
    std::string_view target(request.target().data(), request.target().size());
    std::optional<WebFile> file = FindWebFile(hub.webFolder, target);
    std::string body;
    if (file) {
      std::ifstream in(file->path, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      // `in` is bad when the file could not be opened. An empty file sets the fail bit on
      // `content` instead, so it is still served, with an empty body.
      if (!in) file.reset();
      body = content.str();
    }
    if (!file) return Reply(request, http::status::not_found, "Not found.\n");
    Reply(request, http::status::ok, std::move(body), file->contentType);
  }

  void Reply(const Request& request, http::status status, std::string body,
             const std::string& type = "text/plain; charset=utf-8") {
    auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
    response->set(http::field::server, "tarvelonServer");
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-cache");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("X-Frame-Options", "DENY");
    response->set("Referrer-Policy", "no-referrer");
    response->set("Content-Security-Policy",
                  "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                  "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    // Only a 200 keeps the connection open; after another status the client has to connect again.
    response->keep_alive(request.keep_alive() && status == http::status::ok);
    response->body() = std::move(body);
    response->prepare_payload();
    // Cleared after prepare_payload, so a HEAD answer still carries the Content-Length that GET
    // would have.
    if (request.method() == http::verb::head) response->body().clear();
    auto self = this->shared_from_this();
    // async_write only refers to the response, so the handler holds it until the write is done.
    http::async_write(stream_, *response,
                      [self, response](const asio::error_code& ec, size_t) {
                        if (ec) return;
                        if (response->keep_alive()) return self->Read();
                        self->End();
                      });
  }

  void End() {
    if constexpr (kSecure<Stream>) {
      auto self = this->shared_from_this();
      // Gives the TLS goodbye five seconds of its own, as the session's deadline may already have
      // passed; a silent peer is then cut off.
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self](const asio::error_code&) {
        beast::get_lowest_layer(self->stream_).close();
      });
    } else {
      asio::error_code ignored;
      // Closes only the sending side, so a response already written can still reach the client;
      // the socket itself goes with the session.
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  std::weak_ptr<Hub> hub_;
  Admission admission_;
  Deadline deadline_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// Tells TLS from plain HTTP by the first bytes of the connection.
class Detector : public Unslotted, public std::enable_shared_from_this<Detector> {
 public:
  Detector(tcp::socket socket, std::shared_ptr<Hub> hub, Admission admission)
      : stream_(std::move(socket)),
        hub_(hub),
        tls_(hub->tls),
        admission_(std::move(admission)),
        deadline_(std::chrono::steady_clock::now() + hub->sessionTime) {}

  void Stop() override { stream_.close(); }

  void Run() {
    admission_.Hand(weak_from_this());
    stream_.expires_at(deadline_);
    auto self = shared_from_this();
    // Detection has to read bytes to decide, so buffer_ is passed on with the stream; without it
    // the session would miss the start of the request or hello.
    beast::async_detect_ssl(stream_, buffer_, [self](const asio::error_code& ec, bool tls) {
      if (ec) return;
      if (!tls) {
        std::make_shared<HttpSession<PlainStream>>(std::move(self->stream_),
                                                   std::move(self->buffer_), self->hub_,
                                                   std::move(self->admission_), self->deadline_)
            ->Start();
      } else if (self->tls_) {
        std::make_shared<HttpSession<TlsStream>>(TlsStream(std::move(self->stream_), *self->tls_),
                                                 std::move(self->buffer_), self->hub_,
                                                 std::move(self->admission_), self->deadline_)
            ->Start();
      }
    });
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::weak_ptr<Hub> hub_;
  std::shared_ptr<asio::ssl::context> tls_;
  Admission admission_;
  Deadline deadline_;
};

}  // namespace

void StartWebSession(tcp::socket socket, Admission admission, const std::shared_ptr<Hub>& hub) {
  asio::error_code ignored;
  // Chat lines are small and should leave at once rather than wait to be merged. A failure costs
  // only speed, so it is ignored.
  socket.set_option(tcp::no_delay(true), ignored);
  EnableClientKeepalive(socket.native_handle(), hub->keepalive);
  std::make_shared<Detector>(std::move(socket), hub, std::move(admission))->Run();
}

}  // namespace tarvelon::gateway
