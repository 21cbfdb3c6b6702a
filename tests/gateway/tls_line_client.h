#pragma once

// A blocking line client over TLS for the gateway tests (Asio's ssl layer),
// each wait bounded. It trusts any certificate: the tests that check the
// certificate itself use tls_client.py.

#include <boost/asio/ssl.hpp>
#include <chrono>
#include <string>

#include "core/asio.h"

namespace tarvelon::testing {

class TlsLineClient {
 public:
  // Connects to 127.0.0.1:port and makes the handshake.
  bool Connect(uint16_t port) {
    asio::error_code ec;
    stream_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) stream_.handshake(asio::ssl::stream_base::client, ec);
    return !ec;
  }

  void Send(const std::string& bytes) {
    asio::error_code ignored;
    asio::write(stream_, asio::buffer(bytes), ignored);
  }

  // A reader that stops reading: the kernel holds little for it.
  void ShrinkReceiveBuffer() {
    asio::error_code ignored;
    stream_.next_layer().set_option(asio::socket_base::receive_buffer_size(4096), ignored);
  }

  // Reads lines until one contains `needle` and returns it; "" when none
  // came within the timeout or the stream ended.
  std::string ReadUntil(const std::string& needle,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      size_t lf;
      while ((lf = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        if (line.find(needle) != std::string::npos) return line;
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero() || ended_) return {};
      ReadSome(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }
  }

 private:
  // One read within the wait; a read that timed out ends the stream.
  void ReadSome(std::chrono::milliseconds wait) {
    bool done = false;
    stream_.async_read_some(asio::buffer(chunk_), [&](const asio::error_code& ec, size_t n) {
      done = true;
      if (ec) ended_ = true;
      buffer_.append(chunk_, n);
    });
    io_.restart();
    io_.run_for(wait);
    if (!done) {
      asio::error_code ignored;
      stream_.next_layer().cancel(ignored);  // the stream is of no further use
      io_.restart();
      io_.run();
      ended_ = true;
    }
  }

  asio::io_context io_;
  asio::ssl::context context_{asio::ssl::context::tls_client};
  asio::ssl::stream<asio::ip::tcp::socket> stream_{io_, context_};
  std::string buffer_;
  char chunk_[4096];
  bool ended_ = false;
};

}  // namespace tarvelon::testing
