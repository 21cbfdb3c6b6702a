#pragma once

// Shared helpers of the tests: temporary data folders, a transport that
// records what the engine sends, an engine running on its own thread with
// listeners on free ports, and a blocking line client for loopback sockets.

#include "core/asio.h"
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "core/transport.h"

namespace tarvelon::testing {

// A fresh folder under /tmp, removed again at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Read(const std::string& name) const;  // "" when missing
  void Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// Records sends and closes per slot; every slot up to 64 counts as connected
// unless the test disconnects it.
class RecordingTransport : public Transport {
 public:
  bool Listen(Side, uint16_t, std::string&) override { return true; }
  void StopListening(Side) override {}
  uint16_t ListeningPort(Side) const override { return 0; }
  void SetListenIpv6(bool enabled) override { listenIpv6 = enabled; }
  Ipv6Listening Ipv6ListenerOf(Side) const override { return listenIpv6 ? ipv6 : Ipv6Listening{}; }
  void Send(Side side, int slot, SharedText text) override;
  void Close(Side side, int slot) override;
  bool IsConnected(Side side, int slot) const override;
  void SetReading(Side side, int slot, bool enabled) override;
  std::string LocalAddress(Side, int) const override { return localAddress; }
  std::string PeerAddress(Side, int) const override { return peerAddress; }
  uint16_t PeerPort(Side, int) const override { return 40000; }
  std::string HostName(Side, int) const override { return hostName; }

  // Everything sent to a slot so far, concatenated; Take also forgets it.
  std::string Sent(Side side, int slot) const;
  std::string Take(Side side, int slot);
  void Connect(Side side, int slot) { closed_.erase({side, slot}); }
  bool WasClosed(Side side, int slot) const { return closed_.count({side, slot}) > 0; }
  bool ReadingPaused(Side side, int slot) const { return paused_.count({side, slot}) > 0; }

  std::string localAddress = "127.0.0.1";
  std::string peerAddress = "127.0.0.1";
  std::string hostName;
  bool listenIpv6 = false;  // what the engine last asked
  Ipv6Listening ipv6;       // what became of the IPv6 listeners when asked

 private:
  std::map<std::pair<Side, int>, std::string> sent_;
  std::map<std::pair<Side, int>, bool> closed_;
  std::map<std::pair<Side, int>, bool> paused_;
};

// An engine with a recording transport, driven on the test thread.
struct RecordedEngine {
  explicit RecordedEngine(std::function<void(ServerOptions&)> tweak = {});
  TempDir dir;
  asio::io_context io;
  RecordingTransport transport;
  std::unique_ptr<Engine> engine;
  Server& server() { return engine->server(); }
  // Takes a chat or directory slot as the router would, from 127.0.0.1.
  void ConnectChat(int slot);
  void ConnectDir(int slot);
  // Runs the posted work (flushes) that the handlers left.
  void Drain() { io.poll(); io.restart(); }
};

// The default settings with a few test-friendly changes.
ServerOptions TestOptions();
// An engine configuration for `dir` on free ports, with nothing started or
// looked up outside the process.
EngineConfig TestConfig(const TempDir& dir);
// Writes options.dat, categories.dat and server.dat for `options`.
void WriteSettings(const TempDir& dir, const ServerOptions& options);

// The real engine on its own thread, listening on free loopback ports.
class LiveEngine {
 public:
  explicit LiveEngine(std::function<void(ServerOptions&)> tweak = {},
                      std::function<void(EngineConfig&)> configure = {});
  ~LiveEngine();

  // Runs `f` on the engine thread and waits for it.
  template <typename F>
  auto Call(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }

  Server& server() { return engine_->server(); }
  Engine& engine() { return *engine_; }
  uint16_t dirPort();
  uint16_t chatPort();
  const TempDir& dir() const { return dir_; }
  std::string Alerts() const { return dir_.Read("alerts.log"); }
  // The debug trace, with the lines of the current pass written out first.
  std::string Debug();

 private:
  TempDir dir_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<Engine> engine_;
  std::thread thread_;
};

// A blocking TCP client for line protocols.
class LineClient {
 public:
  // Connects to targetAddress:port (IPv4 or IPv6), from `sourceAddress`
  // (of the same family) when given.
  explicit LineClient(uint16_t port, const std::string& sourceAddress = "",
                      const std::string& targetAddress = "127.0.0.1");
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void Send(const std::string& bytes);
  // The next line with its line end removed; nullopt on timeout or close.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads lines until one contains `needle`; returns all lines read.
  std::vector<std::string> ReadUntil(const std::string& needle,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Everything that arrives within the wait (raw bytes).
  std::string ReadFor(std::chrono::milliseconds wait);
  // True when the server closes the connection within the timeout.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void Close();
  int fd() const { return fd_; }

 private:
  bool Fill(std::chrono::milliseconds timeout);
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// Whether this machine has the IPv6 loopback ::1 (tests over it skip without).
bool HasIpv6Loopback();
#define REQUIRE_IPV6_LOOPBACK() \
  if (!::tarvelon::testing::HasIpv6Loopback()) GTEST_SKIP() << "this machine has no ::1"

// Polls `condition` until it holds or the timeout passes.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace tarvelon::testing
