/*
 * Drives one IRC connection as a state machine: the link's callbacks deliver bytes, which are cut
 * into lines, and the lines advance the state and raise the scenario's events. Output gathers in
 * output_ while a single write is in flight, and each finished read starts the next. Closed,
 * entered by Quit or Fail, stops the reading.
 */
#include "bench/irc_client.h"

#include "core/asio.h"
#include <netinet/in.h>

#include <cstring>

namespace bench {
namespace {

constexpr size_t kLongestLine = 1024 * 1024;

// Splits ":prefix COMMAND rest" into COMMAND and rest.
void SplitCommand(std::string_view line, std::string_view& command, std::string_view& rest) {
  if (!line.empty() && line.front() == ':') {
    size_t space = line.find(' ');
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  // ":srv 001 bob :Hi" gives command "001" and rest "bob :Hi"; a line without a space is all
  // command.
  size_t space = line.find(' ');
  command = line.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
}

bool IsErrorNumeric(std::string_view command) {
  return command.size() == 3 && (command[0] == '4' || command[0] == '5') &&
         command[1] >= '0' && command[1] <= '9' && command[2] >= '0' && command[2] <= '9';
}

}  // namespace

// The link gets *this before the other members exist; that works because its constructor only
// stores the reference.
IrcClient::IrcClient(asio::io_context& loop, int worker, int index, ClientEvents& events,
                     const LinkSettings& link, Transport transport, size_t inputBytes)
    : link_(MakeLink(loop, link, transport, *this)),
      worker_(worker),
      index_(index),
      events_(events),
      inputBytes_(inputBytes) {}

void IrcClient::ConnectAndRegister(const asio::ip::tcp::endpoint& endpoint, std::string nick,
                                   const asio::ip::address* source) {
  nick_ = std::move(nick);
  state_ = State::Connecting;
  input_.resize(inputBytes_);
  link_->Connect(endpoint, source);
}

void IrcClient::OnLinkUp(const asio::error_code& ec) {
  if (ec) return Fail("connect: " + ec.message());
  state_ = State::Registering;
  Append("NICK " + nick_ + "\r\nUSER " + nick_ + " 0 * :load generator\r\n");
  Flush();
  Read();
}

void IrcClient::Join(const std::string& room) {
  state_ = State::Joining;
  Append("JOIN " + room + "\r\n");
  Flush();
}

void IrcClient::Append(std::string_view raw) { output_.append(raw); }

void IrcClient::Flush() {
  if (writeBusy_ || output_.empty() || !link_->IsOpen()) return;
  writeBusy_ = true;
  // The link reads writing_ until OnLinkWritten, so it must stay unchanged; text appended
  // meanwhile lands in output_ and goes out as one block afterwards.
  writing_.swap(output_);
  output_.clear();
  link_->Write(writing_);
}

void IrcClient::OnLinkWritten(const asio::error_code& ec) {
  writeBusy_ = false;
  writing_.clear();
  if (ec) return Fail("write: " + ec.message());
  Flush();
  // After Quit the link closes only here, once the QUIT and whatever was queued before it have
  // been written.
  if (!writeBusy_ && state_ == State::Closed) link_->Close();
}

void IrcClient::Quit() {
  if (state_ == State::Closed || state_ == State::Idle) return;
  Append("QUIT :done\r\n");
  state_ = State::Closed;  // reads stop; the QUIT still goes out, then the socket closes
  Flush();
}

void IrcClient::Read() {
  // At least two free bytes are needed, since the WebSocket link keeps one for the LF it adds. A
  // 16 KiB buffer reaches the limit after six doublings.
  if (input_.size() - inputUsed_ < 2) {
    if (input_.size() >= kLongestLine) return Fail("line too long");
    input_.resize(input_.size() * 2);
  }
  link_->Read(input_.data() + inputUsed_, input_.size() - inputUsed_);
}

void IrcClient::OnLinkRead(const asio::error_code& ec, size_t bytes) {
  if (state_ == State::Closed) return;
  if (ec) return Fail(ec == asio::error::eof ? "closed by the server" : ec.message());
  HandleArrival(bytes);
  if (state_ != State::Closed) Read();
}

void IrcClient::HandleArrival(size_t bytes) {
  size_t end = inputUsed_ + bytes;
  size_t start = 0;
  // Lines end with LF; CR before it is dropped (blocks may use LF alone).
  while (start < end) {
    const void* found = std::memchr(input_.data() + start, '\n', end - start);
    if (found == nullptr) break;
    size_t lf = static_cast<const char*>(found) - input_.data();
    size_t stop = lf;
    if (stop > start && input_[stop - 1] == '\r') --stop;
    HandleLine(std::string_view(input_.data() + start, stop - start));
    start = lf + 1;
    if (state_ == State::Closed) return;
  }
  // The unfinished tail moves to the front for the next read to extend: "ab\r\ncd" hands over "ab"
  // and keeps "cd", so inputUsed_ becomes 2.
  if (start > 0 && start < end) std::memmove(input_.data(), input_.data() + start, end - start);
  inputUsed_ = end - start;
  events_.OnArrivalDone(*this);
  Flush();
}

void IrcClient::HandleLine(std::string_view line) {
  std::string_view command, rest;
  SplitCommand(line, command, rest);
  if (command == "PRIVMSG") {
    // The first " :" starts the text, so "#r :a :b" gives "a :b".
    size_t colon = rest.find(" :");
    events_.OnText(*this, colon == std::string_view::npos ? rest : rest.substr(colon + 2));
    return;
  }
  if (command == "PING") {
    // The token goes back as it came, colon included; the Flush that ends HandleArrival sends it.
    Append("PONG ");
    Append(rest);
    Append("\r\n");
    return;
  }
  if (command == "ERROR") return Fail(std::string(line));
  if (state_ == State::Registering) {
    if (command == "001") {
      state_ = State::Registered;
      events_.OnRegistered(*this);
    } else if (IsErrorNumeric(command)) {
      Fail("registration: " + std::string(line));
    }
    return;
  }
  if (state_ == State::Joining) {
    if (command == "366") {
      state_ = State::Joined;
      events_.OnJoined(*this);
    } else if (IsErrorNumeric(command)) {
      Fail("join: " + std::string(line));
    }
    return;
  }
  events_.OnOtherLine(*this, line);
}

void IrcClient::Fail(const std::string& why) {
  // Closing the link ends pending operations with errors that come back here; the Closed state
  // keeps them from reporting a second failure.
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  link_->Close();
  events_.OnFailed(*this, why);
}

}  // namespace bench
