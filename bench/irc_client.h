#pragma once

#include "core/asio.h"
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/links.h"

namespace bench {

class IrcClient;

// What a scenario hears from its clients. Every call runs on the client's
// own worker thread.
class ClientEvents {
 public:
  virtual ~ClientEvents() = default;
  virtual void OnRegistered(IrcClient&) {}
  virtual void OnJoined(IrcClient&) {}
  // The trailing text of a PRIVMSG the client received.
  virtual void OnText(IrcClient&, std::string_view) {}
  // Called once after each block of arrived data was cut into lines.
  virtual void OnArrivalDone(IrcClient&) {}
  // Any line not handled above (notices, numerics after registration).
  virtual void OnOtherLine(IrcClient&, std::string_view) {}
  virtual void OnFailed(IrcClient&, const std::string& why) = 0;
};

// One IRC connection driven by the load generator: registration with
// NICK/USER (answering every PING), JOIN, and a coalescing output buffer,
// over the link of its transport.
class IrcClient : private LinkOwner {
 public:
  enum class State { Idle, Connecting, Registering, Registered, Joining, Joined, Closed };

  IrcClient(asio::io_context& loop, int worker, int index, ClientEvents& events,
            const LinkSettings& link, Transport transport, size_t inputBytes = 16 * 1024);

  // All of these must run on the client's worker thread. A source address,
  // when given, is bound before the connect.
  void ConnectAndRegister(const asio::ip::tcp::endpoint& endpoint, std::string nick,
                          const asio::ip::address* source = nullptr);
  void Join(const std::string& room);
  void Append(std::string_view raw);  // queued until Flush
  void Flush();
  void Quit();

  int worker() const { return worker_; }
  int index() const { return index_; }
  const std::string& nick() const { return nick_; }
  std::string cipher() const { return link_->Cipher(); }
  State state() const { return state_; }

  uint64_t sent = 0;  // messages sent by a sender, kept by the scenario

 private:
  void OnLinkUp(const asio::error_code& ec) override;
  void OnLinkRead(const asio::error_code& ec, size_t bytes) override;
  void OnLinkWritten(const asio::error_code& ec) override;
  void Read();
  void HandleArrival(size_t bytes);
  void HandleLine(std::string_view line);
  void Fail(const std::string& why);

  std::unique_ptr<Link> link_;
  int worker_;
  int index_;
  ClientEvents& events_;
  State state_ = State::Idle;
  std::string nick_;
  size_t inputBytes_;
  std::vector<char> input_;
  size_t inputUsed_ = 0;
  std::string output_;
  std::string writing_;
  bool writeBusy_ = false;
};

}  // namespace bench
