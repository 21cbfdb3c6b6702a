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
#include <thread>

#include "core/asio.h"

namespace tarvelon::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

class WebClient {
 public:
  using Headers = std::multimap<std::string, std::string>;  // a name may repeat

  // Connects to 127.0.0.1:port and asks for an upgrade on `path`; the HTTP
  // status of the answer is in status() (101 on success).
  bool Connect(uint16_t port, const std::string& path, const Headers& headers = {
                   {"Sec-WebSocket-Protocol", "text.ircv3.net"}}) {
    asio::error_code ec;
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.insert(name, value);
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
  // A ping; the pongs that come back are counted as they are read.
  void Ping() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs_;
    });
    ws_.ping({});
  }
  int pongs() const { return pongs_; }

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

  // A reader that stops reading: the kernel holds little for it.
  void ShrinkReceiveBuffer() {
    asio::error_code ignored;
    ws_.next_layer().set_option(asio::socket_base::receive_buffer_size(4096), ignored);
  }

  // Bytes written on the TCP connection as they are (frames made by hand).
  void SendRaw(const std::string& bytes) {
    asio::error_code ignored;
    asio::write(ws_.next_layer(), asio::buffer(bytes), ignored);
  }
  // A masked close frame with `code`, after which the client neither reads
  // nor ends TCP.
  void SendCloseFrameAndStay(uint16_t code) {
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string frame = {'\x88', '\x82', mask[0], mask[1], mask[2], mask[3]};
    frame += static_cast<char>((code >> 8) ^ mask[0]);
    frame += static_cast<char>((code & 0xFF) ^ mask[1]);
    SendRaw(frame);
  }
  // As a browser tab that goes: its close frame, then TCP reset at once.
  void CloseFrameThenReset() {
    SendCloseFrameAndStay(1001);
    asio::error_code ignored;
    ws_.next_layer().set_option(asio::socket_base::linger(true, 0), ignored);
    ws_.next_layer().close(ignored);
  }
  // True when the server ends TCP within the wait (whatever it sent before).
  bool WaitTcpEnd(std::chrono::milliseconds timeout) {
    auto& socket = ws_.next_layer();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    socket.non_blocking(true);
    while (std::chrono::steady_clock::now() < deadline) {
      asio::error_code ec;
      socket.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else if (ec) {
        return true;
      }
    }
    return false;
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
  int pongs_ = 0;
  std::string all_;
};

}  // namespace tarvelon::testing
