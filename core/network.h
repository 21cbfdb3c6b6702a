#pragma once

#include "core/asio.h"
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "core/config.h"
#include "core/framing.h"
#include "core/host_names.h"
#include "core/transport.h"

namespace tarvelon {

// The asio network of the two public servers: listeners, one connection per
// slot, line assembly and output queues. Output produced while handling
// events is queued and written once the current handler has returned, with
// one write per connection for everything queued.
class Network : public Transport {
 public:
  static constexpr size_t kMaxSendQueue = 1 << 20;     // unsent bytes per connection
  static constexpr size_t kMaxUnfinishedLine = 8192;   // bytes kept without a line end
  static constexpr int kUnfinishedLineWaitMs = 250;

  Network(asio::io_context& io, TransportEvents& events, const EngineConfig& config);
  ~Network() override;

  bool Listen(Side side, uint16_t port, std::string& error) override;
  void StopListening(Side side) override;
  uint16_t ListeningPort(Side side) const override;
  void Send(Side side, int slot, SharedText text) override;
  void Close(Side side, int slot) override;
  bool IsConnected(Side side, int slot) const override;
  void SetReading(Side side, int slot, bool enabled) override;
  std::string LocalAddress(Side side, int slot) const override;
  std::string PeerAddress(Side side, int slot) const override;
  uint16_t PeerPort(Side side, int slot) const override;
  std::string HostName(Side side, int slot) const override;

  struct Connection;
  class Pending;

 private:
  struct Listener {
    std::optional<asio::ip::tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> retry;
  };

  Listener& listener(Side side) { return side == Side::Chat ? chatListener_ : dirListener_; }
  const Listener& listener(Side side) const {
    return side == Side::Chat ? chatListener_ : dirListener_;
  }
  std::vector<std::shared_ptr<Connection>>& slots(Side side) {
    return side == Side::Chat ? chatSlots_ : dirSlots_;
  }
  const std::vector<std::shared_ptr<Connection>>& slots(Side side) const {
    return side == Side::Chat ? chatSlots_ : dirSlots_;
  }
  Connection* Find(Side side, int slot) const;

  void Accept(Side side);
  void OnAccepted(Side side, asio::ip::tcp::socket socket);
  void Attach(const std::shared_ptr<Connection>& connection, int slot);
  void Detach(Connection& connection);
  void Read(const std::shared_ptr<Connection>& connection);
  void Deliver(Connection& connection, std::string text);
  void ArmIdleFlush(const std::shared_ptr<Connection>& connection);
  void StartReverseLookup(const std::shared_ptr<Connection>& connection);
  void Queue(const std::shared_ptr<Connection>& connection, SharedText text);
  void MarkDirty(const std::shared_ptr<Connection>& connection);
  void FlushAll();
  void Write(const std::shared_ptr<Connection>& connection);

  asio::io_context& io_;
  TransportEvents& events_;
  const EngineConfig& config_;
  HostNames hostNames_;
  Listener dirListener_;
  Listener chatListener_;
  std::vector<std::shared_ptr<Connection>> dirSlots_;
  std::vector<std::shared_ptr<Connection>> chatSlots_;
  std::vector<std::shared_ptr<Connection>> dirty_;
  bool flushPosted_ = false;
  // Every read goes through this one buffer (one thread, one read at a time).
  std::array<char, 65536> readBuffer_{};
};

// Raises the soft limit of open files to the hard limit.
void RaiseOpenFileLimit();

}  // namespace tarvelon
