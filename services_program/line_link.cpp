/*
 * Runs a line-based TCP connection with asynchronous asio calls: Connect leads into a read loop
 * that cuts the input into lines for a handler, while Send feeds a queue that is written one
 * message at a time. Each asynchronous handler compares the generation it was started under with
 * the current one, so Close silences pending handlers by raising the number. They hold a bare
 * this, so the object must outlive them. An error on an open link goes through Fail, which resets
 * the state before it calls the closed handler, so that handler may connect again.
 */
#include "services_program/line_link.h"

#include "core/asio.h"
#include <cstdio>

#include "services/peer_identity.h"

namespace services {

namespace {

constexpr size_t kMaxLine = 8192;
constexpr size_t kMaxQueuedBytes = 1 << 20;

}  // namespace

LineLink::LineLink(asio::io_context& io) : socket_(io) {}

void LineLink::Connect(uint16_t port, Handler connected, Handler failed) {
  // Close raises the generation, so the number captured next belongs to this attempt alone; an
  // attempt replaced by a later one calls neither connected nor failed.
  Close();
  unsigned generation = generation_;
  asio::ip::tcp::endpoint server(asio::ip::address_v4::loopback(), port);
  socket_.async_connect(server, [this, generation, port, connected = std::move(connected),
                                 failed = std::move(failed)](const asio::error_code& error) {
    if (generation != generation_) return;
    if (error) {
      asio::error_code ignored;
      socket_.close(ignored);
      failed();
      return;
    }
    asio::error_code ignored;
    // Operator passwords travel on these links: talk only to a server that
    // runs as our own user, never to whatever another user put on the port.
    if (!tarvelon::IsPeerOwnUser(socket_)) {
      std::fprintf(stderr, "_services: the listener on port %u belongs to another user\n",
                   static_cast<unsigned>(port));
      socket_.close(ignored);
      failed();
      return;
    }
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    open_ = true;
    connected();
    Read();
  });
}

void LineLink::Close() {
  ++generation_;
  open_ = false;
  asio::error_code ignored;
  socket_.close(ignored);
  input_.clear();
  discarding_ = false;
  output_.clear();
  outputBytes_ = 0;
}

void LineLink::Fail() {
  if (!open_) return;
  Close();
  if (onClosed_) onClosed_();
}

void LineLink::Read() {
  unsigned generation = generation_;
  socket_.async_read_some(asio::buffer(chunk_), [this, generation](const asio::error_code& error,
                                                                   size_t size) {
    if (generation != generation_) return;
    if (error) {
      Fail();
      return;
    }
    input_.append(chunk_, size);
    TakeLines();
    // A line handler may have closed or reconnected the link; reading on regardless would start a
    // second read loop beside that of the new connection.
    if (generation == generation_) Read();
  });
}

// Hands over each complete line and keeps the unfinished rest for the next read. With "AB\r\nCD"
// in input_, the LF is at 3, "AB" is handed over, start becomes 4 and "CD" stays.
void LineLink::TakeLines() {
  unsigned generation = generation_;
  size_t start = 0;
  while (generation == generation_) {
    size_t lf = input_.find('\n', start);
    if (lf == std::string::npos) break;
    std::string line = input_.substr(start, lf - start);
    start = lf + 1;
    // This LF ends the over-long line, so the text before it is only its tail and is not handed
    // over.
    if (discarding_) {
      discarding_ = false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (onLine_) onLine_(line);
  }
  if (generation != generation_) return;
  input_.erase(0, start);
  if (input_.size() > kMaxLine) {
    // No message is this long: drop it up to its line end.
    input_.clear();
    discarding_ = true;
  }
}

void LineLink::Send(std::string message) {
  if (!open_) return;
  // The count includes the message now being written, which stays in the queue until its write
  // ends.
  if (outputBytes_ + message.size() > kMaxQueuedBytes) {
    Fail();  // the server does not read: start over
    return;
  }
  outputBytes_ += message.size();
  output_.push_back(std::move(message));
  // A size of 1 means the queue was empty and no write is running. Otherwise the handler of the
  // running write goes on to this message, so two writes never mix their bytes.
  if (output_.size() == 1) Write();
}

void LineLink::Write() {
  unsigned generation = generation_;
  // asio does not copy the buffer, so the message is popped only in the handler; push_back on a
  // deque leaves the front element where it is.
  asio::async_write(socket_, asio::buffer(output_.front()),
                    [this, generation](const asio::error_code& error, size_t) {
                      if (generation != generation_) return;
                      if (error) {
                        Fail();
                        return;
                      }
                      outputBytes_ -= output_.front().size();
                      output_.pop_front();
                      if (!output_.empty()) Write();
                    });
}

}  // namespace services
