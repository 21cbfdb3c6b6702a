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

// One link to the Services program: a socket that either listens on
// 127.0.0.1 or holds the one connection it accepted. Accepting turns the
// listener into the connection, so nobody else can connect while the link
// is up. Only a peer running as our own user is accepted.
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
    // Something the operator should know (a refused peer, a failed listener).
    std::function<void(const std::string& message)> alert;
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
  // Queued for the connection; dropped unless connected.
  void Send(std::string_view text);

  State state() const { return state_; }
  bool IsConnected() const { return state_ == State::Connected; }
  uint16_t port() const { return port_; }

 private:
  struct Connection;

  void Accept();
  void OnAccepted(asio::ip::tcp::socket socket);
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
  Lifetime life_;  // last: handlers that outlive the link do nothing
};

}  // namespace tarvelon
