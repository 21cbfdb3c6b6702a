#pragma once

// A blocking WebSocket client for the gateway tests (Boost.Beast), each
// wait bounded.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "core/asio.h"

namespace tarvelon::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

class WebClient {
 public:
  using Headers = std::map<std::string, std::string>;

  // Connects to 127.0.0.1:port and asks for an upgrade on `path`; the HTTP
  // status of the answer is in status() (101 on success).
  bool Connect(uint16_t port, const std::string& path, const Headers& headers = {
                   {"Sec-WebSocket-Protocol", "text.ircv3.net"}}) {
    asio::error_code ec;
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type response;
    ws_.handshake(response, "127.0.0.1:" + std::to_string(port), path, ec);
    status_ = response.result_int();
    protocol_ = std::string(response[http::field::sec_websocket_protocol]);
    return !ec;
  }

  int status() const { return status_; }
  const std::string& protocol() const { return protocol_; }

  void SendText(const std::string& message) {
    ws_.text(true);
    ws_.write(asio::buffer(message));
  }
  void SendBinary(const std::string& message) {
    ws_.binary(true);
    ws_.write(asio::buffer(message));
  }

  // The next message; none on timeout or close (then closeCode() says why).
  std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (closed_) return std::nullopt;
    bool done = false;
    asio::error_code error;
    buffer_.clear();
    ws_.async_read(buffer_, [&](const asio::error_code& ec, size_t) {
      done = true;
      error = ec;
    });
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
      asio::error_code ignored;
      ws_.next_layer().close(ignored);
      io_.restart();
      io_.run();
      closed_ = true;
      return std::nullopt;
    }
    if (error) {
      closed_ = true;
      closeCode_ = ws_.reason().code;
      return std::nullopt;
    }
    lastWasText_ = ws_.got_text();
    return beast::buffers_to_string(buffer_.data());
  }

  // Reads messages until one contains `needle`; that one, or "".
  std::string ReadUntil(const std::string& needle,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto message = Read(left);
      if (!message) return "";
      all_ += *message + "\n";
      if (message->find(needle) != std::string::npos) return *message;
    }
    return "";
  }

  // True when the server ends the connection within the wait.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
      Read(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
    }
    return closed_ && closeCode_ != 0;
  }

  // Ends the connection with a close frame, or drops the TCP connection.
  void CloseNormally() {
    asio::error_code ignored;
    ws_.close(websocket::close_code::going_away, ignored);
  }
  void Drop() {
    asio::error_code ignored;
    ws_.next_layer().close(ignored);
  }

  int closeCode() const { return closeCode_; }
  bool lastWasText() const { return lastWasText_; }
  const std::string& seen() const { return all_; }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_{io_};
  beast::flat_buffer buffer_;
  int status_ = 0;
  std::string protocol_;
  bool closed_ = false;
  int closeCode_ = 0;
  bool lastWasText_ = false;
  std::string all_;
};

}  // namespace tarvelon::testing
