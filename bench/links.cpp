/*
 * Carries the load generator's bytes over TCP, TLS or WebSocket behind one Link interface, so that
 * the client sees the same CR LF stream on each. Connect binds an optional source address,
 * connects, does the handshake its transport needs and then reports once through OnLinkUp. Reads
 * and writes are asynchronous and report to the owner, whose buffers are used in place and must
 * stay valid until then. LinkSettings is made once for the options and is shared by the links.
 */
#include "bench/links.h"

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>

namespace bench {
namespace {

namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// Turns Nagle's algorithm off, so that short lines are not held back for an acknowledgement. A
// failure costs only latency and is ignored.
void Tune(tcp::socket& socket) {
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

// Binds the socket to `source` (when given) before its connect. The port is
// picked at connect, for the whole address pair, not at bind for the source
// address alone (which would cap each source at the ephemeral range).
asio::error_code BindSource(tcp::socket& socket, const tcp::endpoint& endpoint,
                            const asio::ip::address* source) {
  asio::error_code ec;
  if (source == nullptr) return ec;
  // bind needs an open socket; without a source the socket is left closed, and async_connect opens
  // it itself.
  socket.open(endpoint.protocol(), ec);
  if (ec) return ec;
  int on = 1;
  ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  socket.bind(tcp::endpoint(*source, 0), ec);
  return ec;
}

// A byte stream read and written as it is: TCP, or TLS over TCP.
template <class Stream>
class StreamLink : public Link {
 public:
  // The arguments after the owner build the stream: the loop for TCP, the loop and the TLS context
  // for TLS.
  template <class... Args>
  StreamLink(LinkOwner& owner, Args&&... args)
      : stream_(std::forward<Args>(args)...), owner_(owner) {}

  void Write(const std::string& bytes) override {
    // async_write goes on until all bytes are out or an error comes, so each Write gives one
    // OnLinkWritten.
    asio::async_write(stream_, asio::buffer(bytes), [this](const asio::error_code& ec, size_t) {
      owner_.OnLinkWritten(ec);
    });
  }
  void Read(char* data, size_t room) override {
    stream_.async_read_some(asio::buffer(data, room),
                            [this](const asio::error_code& ec, size_t n) {
                              owner_.OnLinkRead(ec, n);
                            });
  }
  void Close() override {
    asio::error_code ignored;
    Socket().close(ignored);
  }
  bool IsOpen() const override {
    return const_cast<StreamLink*>(this)->Socket().is_open();
  }

 protected:
  // For TCP this is stream_ itself, for TLS the socket beneath it; closing it sends no TLS close
  // message.
  tcp::socket& Socket() { return boost::beast::get_lowest_layer(stream_); }

  Stream stream_;
  LinkOwner& owner_;
};

class TcpLink : public StreamLink<tcp::socket> {
 public:
  TcpLink(asio::io_context& loop, LinkOwner& owner) : StreamLink(owner, loop) {}

  void Connect(const tcp::endpoint& endpoint, const asio::ip::address* source) override {
    // A failed bind reports from inside Connect, before it returns, so the owner must have set its
    // state by then.
    if (auto ec = BindSource(stream_, endpoint, source)) return owner_.OnLinkUp(ec);
    stream_.async_connect(endpoint, [this](const asio::error_code& ec) {
      if (!ec) Tune(stream_);
      owner_.OnLinkUp(ec);
    });
  }
};

// Every line is one text message without its CR LF, as a browser sends it
// (the subprotocol text.ircv3.net, which both servers know).
class WebSocketLink : public Link {
 public:
  WebSocketLink(asio::io_context& loop, const LinkSettings& settings, LinkOwner& owner)
      : ws_(loop), settings_(settings), owner_(owner) {}

  void Connect(const tcp::endpoint& endpoint, const asio::ip::address* source) override {
    if (auto ec = BindSource(ws_.next_layer(), endpoint, source)) return owner_.OnLinkUp(ec);
    ws_.next_layer().async_connect(endpoint, [this](const asio::error_code& ec) {
      if (ec) return owner_.OnLinkUp(ec);
      Tune(ws_.next_layer());
      ws_.set_option(websocket::stream_base::decorator([this](websocket::request_type& request) {
        request.set(boost::beast::http::field::origin, "http://" + settings_.wsHost);
        request.set(boost::beast::http::field::sec_websocket_protocol, "text.ircv3.net");
      }));
      ws_.text(true);
      ws_.async_handshake(settings_.wsHost, settings_.wsPath,
                          [this](const asio::error_code& error) { owner_.OnLinkUp(error); });
    });
  }
  void Write(const std::string& bytes) override {
    writing_ = &bytes;
    at_ = 0;
    WriteLine();
  }
  void Read(char* data, size_t room) override {
    // One byte of room is held back for the LF added below, so room must be at least 2 for any
    // data to fit.
    ws_.async_read_some(asio::buffer(data, room - 1),
                        [this, data](const asio::error_code& ec, size_t n) {
                          // Messages carry no line end, so the LF is put back when a message is
                          // complete. One that arrives in several reads gets it only after its
                          // last part; an empty message gives a lone LF.
                          if (!ec && ws_.is_message_done()) data[n++] = '\n';
                          owner_.OnLinkRead(ec, n);
                        });
  }
  void Close() override {
    asio::error_code ignored;
    ws_.next_layer().close(ignored);
  }
  bool IsOpen() const override { return ws_.next_layer().is_open(); }

 private:
  // Sends one line and calls itself again when that is written, because a WebSocket stream allows
  // one write at a time. "NICK a\r\nUSER a\r\n" goes out as bytes 0 to 5, then 8 to 13; at_ is
  // then 16, the size, and OnLinkWritten is called once for the whole block. An error ends the
  // block early.
  void WriteLine() {
    const std::string& bytes = *writing_;
    if (at_ >= bytes.size()) return owner_.OnLinkWritten({});
    size_t end = bytes.find('\n', at_);
    // A tail without LF is sent as a line too; at_ then passes the size by one, which the >= above
    // allows for.
    if (end == std::string::npos) end = bytes.size();
    size_t stop = end > at_ && bytes[end - 1] == '\r' ? end - 1 : end;
    asio::const_buffer line(bytes.data() + at_, stop - at_);
    at_ = end + 1;
    ws_.async_write(line, [this](const asio::error_code& ec, size_t) {
      if (ec) return owner_.OnLinkWritten(ec);
      WriteLine();
    });
  }

  websocket::stream<tcp::socket> ws_;
  // Held by reference, so the settings must outlive the link.
  const LinkSettings& settings_;
  LinkOwner& owner_;
  const std::string* writing_ = nullptr;
  size_t at_ = 0;
};

class TlsLink : public StreamLink<asio::ssl::stream<tcp::socket>> {
 public:
  // settings.tls is dereferenced here, so the settings must have been made with Transport::Tls.
  TlsLink(asio::io_context& loop, const LinkSettings& settings, LinkOwner& owner)
      : StreamLink(owner, loop, *settings.tls) {}

  void Connect(const tcp::endpoint& endpoint, const asio::ip::address* source) override {
    if (auto ec = BindSource(Socket(), endpoint, source)) return owner_.OnLinkUp(ec);
    // The certificate must name the address connected to, not the host option; the callback has to
    // be in place before the handshake.
    stream_.set_verify_callback(asio::ssl::host_name_verification(endpoint.address().to_string()));
    Socket().async_connect(endpoint, [this](const asio::error_code& ec) {
      if (ec) return owner_.OnLinkUp(ec);
      Tune(Socket());
      stream_.async_handshake(asio::ssl::stream_base::client,
                              [this](const asio::error_code& error) { owner_.OnLinkUp(error); });
    });
  }
  // Gives the protocol version and the cipher name with a space between; both are settled only
  // once the handshake is done.
  std::string Cipher() const override {
    SSL* ssl = const_cast<TlsLink*>(this)->stream_.native_handle();
    return std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
  }
};

}  // namespace

LinkSettings MakeLinkSettings(const LoadOptions& options) {
  LinkSettings settings;
  settings.transport = options.transport;
  settings.wsHost = options.host + ":" + std::to_string(options.port);
  settings.wsPath = options.wsPath;
  if (options.transport == Transport::Tls) {
    // The server's certificate is checked against the one file the bench
    // made for it; no session is kept, so every connection does the full
    // handshake on every server.
    settings.tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    // Throws when the file cannot be loaded, so a bad path shows before any connection is made.
    settings.tls->load_verify_file(options.tlsCa);
    settings.tls->set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_session_cache_mode(settings.tls->native_handle(), SSL_SESS_CACHE_OFF);
  }
  return settings;
}

std::unique_ptr<Link> MakeLink(asio::io_context& loop, const LinkSettings& settings,
                               Transport transport, LinkOwner& owner) {
  // The argument decides, not settings.transport, so one settings object can serve links of
  // different transports as long as it holds what they need.
  switch (transport) {
    case Transport::WebSocket: return std::make_unique<WebSocketLink>(loop, settings, owner);
    case Transport::Tls: return std::make_unique<TlsLink>(loop, settings, owner);
    case Transport::Tcp: break;
  }
  return std::make_unique<TcpLink>(loop, owner);
}

}  // namespace bench
