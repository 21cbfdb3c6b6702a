#pragma once

#include "core/asio.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/lifetime.h"

namespace tarvelon {

// One link to the Services program: a listener on 127.0.0.1 and the one
// connection it accepted. The listener stays bound while the link is up, so
// no other program can take the port; a second connection is closed at once.
// Only a peer running as our own user is accepted.
//
// Output waiting for the peer is bounded: a Send that would take it beyond
// the queue limit drops the connection instead (a Services program that
// stopped reading must not hold the server's memory).
//
// Reads are assembled into whole lines (ending in LF) as on the client
// connections: a message cut by a read boundary still arrives whole. An
// unfinished rest is handed on as it is when it grows beyond
// kMaxUnfinishedLine, when nothing more came for kUnfinishedLineWaitMs, or
// when the peer closes, so a peer that never ends its lines costs no more
// than the cap and is still heard.
class LoopbackLink {
 public:
  static constexpr size_t kMaxUnfinishedLine = 65536;
  static constexpr int kUnfinishedLineWaitMs = 250;

  // Closed, listening, connected, or closed by the peer but not yet here.
  enum class State { Closed, Listening, Connected, PeerClosed };

  struct Events {
    std::function<void()> accepted;
    std::function<void(std::string_view)> arrival;  // whole lines, or a rest handed on
    std::function<void()> peerClosed;
    // The connection failed; the link is already closed when this runs.
    std::function<void(int number, const std::string& description)> error;
    // Something the operator should know (a failed listener).
    std::function<void(const std::string& message)> alert;
    // A connection closed at once: another user's, or a second one while the
    // link is up. It can come hundreds of times a second; the owner decides
    // what reaches the alerts.
    std::function<void(const std::string& message)> refused;
  };

  // Port 0 binds any free port; the port found is kept for later listens.
  LoopbackLink(asio::io_context& io, uint16_t port, Events events);
  ~LoopbackLink();
  LoopbackLink(const LoopbackLink&) = delete;
  LoopbackLink& operator=(const LoopbackLink&) = delete;

  // Listens unless already listening; false with `error` when binding fails.
  bool Listen(std::string& error);
  // Stops listening or drops the connection; output already queued still goes.
  void Close();
  // The same without waiting for queued output: for a peer that stopped
  // reading or answering.
  void Abort();
  // Queued for the connection; dropped unless connected. False when the
  // queue would grow beyond its limit: the connection is closed instead.
  bool Send(std::string_view text);
  // Bytes that may wait for the peer (0 = no limit).
  void SetQueueLimit(size_t bytes) { queueLimit_ = bytes; }

  State state() const { return state_; }
  bool IsConnected() const { return state_ == State::Connected; }
  uint16_t port() const { return port_; }

 private:
  struct Connection;

  void Accept();
  void OnAccepted(asio::ip::tcp::socket socket);
  void Refuse(asio::ip::tcp::socket& socket, std::string_view why);
  void Read(const std::shared_ptr<Connection>& connection);
  void Write(const std::shared_ptr<Connection>& connection);
  void DeliverRest(const std::shared_ptr<Connection>& connection);
  void ArmRestFlush(const std::shared_ptr<Connection>& connection);
  void Fail(const std::shared_ptr<Connection>& connection, const asio::error_code& ec);

  asio::io_context& io_;
  uint16_t port_;
  Events events_;
  State state_ = State::Closed;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::shared_ptr<Connection> connection_;
  size_t queueLimit_ = 0;
  asio::steady_timer acceptRetry_;  // a failed accept while connected
  Lifetime life_;  // last: handlers that outlive the link do nothing
};

}  // namespace tarvelon
