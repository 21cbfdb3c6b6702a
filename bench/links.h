#pragma once

// The byte stream under one generator connection: plain TCP, a WebSocket
// (one IRC line per message) or TLS. The scenario code above it is the same
// for all three; only what a line costs on the wire differs.

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "bench/load_options.h"
#include "core/asio.h"

namespace bench {

// What a link reports; every call runs on the connection's worker thread.
class LinkOwner {
 public:
  virtual ~LinkOwner() = default;
  virtual void OnLinkUp(const asio::error_code& ec) = 0;
  // Bytes placed where Read pointed; a WebSocket link ends each message
  // with '\n', so what arrives is always lines as on TCP.
  virtual void OnLinkRead(const asio::error_code& ec, size_t bytes) = 0;
  virtual void OnLinkWritten(const asio::error_code& ec) = 0;
};

// What every link of one run shares: the WebSocket request and the TLS
// client context (no session cache, OpenSSL's own TLS 1.3 defaults).
struct LinkSettings {
  Transport transport = Transport::Tcp;
  std::string wsHost;  // the Host header and, with http://, the Origin
  std::string wsPath;
  std::shared_ptr<asio::ssl::context> tls;
};

LinkSettings MakeLinkSettings(const LoadOptions& options);

class Link {
 public:
  virtual ~Link() = default;
  // A source address, when given, is bound before the connect.
  virtual void Connect(const asio::ip::tcp::endpoint& endpoint,
                       const asio::ip::address* source) = 0;
  // Whole lines, each ending in CR LF; `bytes` stays untouched until
  // OnLinkWritten.
  virtual void Write(const std::string& bytes) = 0;
  // At least two bytes of room.
  virtual void Read(char* data, size_t room) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The negotiated protocol and cipher of a TLS link ("" otherwise).
  virtual std::string Cipher() const { return ""; }
};

std::unique_ptr<Link> MakeLink(asio::io_context& loop, const LinkSettings& settings,
                               Transport transport, LinkOwner& owner);

}  // namespace bench
