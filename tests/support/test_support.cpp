/*
 * Supplies the fixtures that engine tests are built from. Settings are written as files into a
 * temporary folder, and an engine is then constructed over that folder. It runs either on the
 * test's own thread, with a transport that stores output in maps per side and slot, or on a
 * separate thread with real sockets. In the threaded case, work on the engine is posted to its
 * thread and waited for. The line client talks to such sockets through one receive buffer that its
 * reading methods share, so bytes left by one call are seen by the next.
 */
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/asio.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/settings.h"

namespace tarvelon::testing {

TempDir::TempDir() {
  char pattern[] = "/tmp/tarvelon-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  path_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

void RecordingTransport::Send(Side side, int slot, SharedText text) {
  // Text for a closed or out-of-range slot is dropped, so a test sees just what was sent while the
  // slot was open. Text recorded before a close stays readable.
  if (!IsConnected(side, slot)) return;
  sent_[{side, slot}] += *text;
}

void RecordingTransport::Close(Side side, int slot) { closed_[{side, slot}] = true; }

bool RecordingTransport::IsConnected(Side side, int slot) const {
  // Only closed slots are stored, so slots 1 to 64 start out connected, while 0 and 65 never are.
  return slot >= 1 && slot <= 64 && closed_.count({side, slot}) == 0;
}

void RecordingTransport::SetReading(Side side, int slot, bool enabled) {
  if (enabled) {
    paused_.erase({side, slot});
  } else {
    paused_[{side, slot}] = true;
  }
}

std::string RecordingTransport::Sent(Side side, int slot) const {
  auto it = sent_.find({side, slot});
  return it == sent_.end() ? std::string() : it->second;
}

std::string RecordingTransport::Take(Side side, int slot) {
  std::string text = Sent(side, slot);
  sent_.erase({side, slot});
  return text;
}

ServerOptions TestOptions() {
  ServerOptions options = DefaultOptions();
  options.ShortDir = "dir.test";
  options.ShortChat = "chat.test";
  return options;
}

void WriteSettings(const TempDir& dir, const ServerOptions& options) {
  dir.Write("options.dat", EncodeOptions(options));
  dir.Write("categories.dat", EncodeCategories(std::vector<CategoryRecord>(kCategoryCapacity + 1)));
  dir.Write("server.dat", EncodePeakUsers(0));
  // ctest runs the engine tests once more with each way of writing output.
  if (const char* writers = std::getenv("TARVELON_TEST_OUTPUT_THREADS")) {
    dir.Write("tarvelon.toml", std::string("output_threads = ") + writers + "\n");
  }
}

EngineConfig TestConfig(const TempDir& dir) {
  EngineConfig config;
  config.dataFolder = dir.path();
  // Port 0 lets the system choose a free port when binding; LiveEngine's dirPort and chatPort ask
  // the transport which one it got.
  config.directoryPort = 0;
  config.chatPort = 0;
  config.servicesPort = 0;
  config.pipePort = 0;
  config.startServicesProgram = false;
  config.reverseLookup = false;
  config.ipLookup = false;
  config.spreadWritesFrom = 1;  // with output workers, every write is theirs
  config.extraListeners = EngineConfig::ExtraListeners::Off;
  return config;
}

RecordedEngine::RecordedEngine(std::function<void(ServerOptions&)> tweak) {
  ServerOptions options = TestOptions();
  // The tweak must come before the files are written, because the options reach the engine through
  // the folder and not as an argument.
  if (tweak) tweak(options);
  WriteSettings(dir, options);
  engine = std::make_unique<Engine>(io, TestConfig(dir), nullptr, &transport);
  engine->Start();
  // Runs what Start posted, so the test begins with no ready work pending.
  Drain();
}

void RecordedEngine::ConnectChat(int slot) {
  // Clears the closed mark from an earlier use of the slot first; otherwise whatever the server
  // sends while taking the slot would be dropped.
  transport.Connect(Side::Chat, slot);
  server().TakeChatSlot(slot, "127.0.0.1");
}

void RecordedEngine::ConnectDir(int slot) {
  transport.Connect(Side::Directory, slot);
  server().TakeDirSlot(slot, "127.0.0.1");
}

// The work guard is set up before the thread starts, so run() does not return while the queue is
// empty. Once the thread runs, the engine is started through Call, which blocks until its task is
// done. Call must therefore not be used from the engine thread itself, where it would wait for
// itself forever.
LiveEngine::LiveEngine(std::function<void(ServerOptions&)> tweak,
                       std::function<void(EngineConfig&)> configure)
    : work_(asio::make_work_guard(io_)) {
  ServerOptions options = TestOptions();
  if (tweak) tweak(options);
  WriteSettings(dir_, options);
  EngineConfig config = TestConfig(dir_);
  if (configure) configure(config);
  engine_ = std::make_unique<Engine>(io_, config);
  thread_ = std::thread([this] { io_.run(); });
  Call([this] {
    engine_->Start();
    engine_->server().StartService();
  });
}

LiveEngine::~LiveEngine() {
  // This has to run while the loop is still alive, since Call would never return after io_.stop().
  // The engine is destroyed after the join, when no handler can still be using it, and before io_,
  // which it was built on.
  Call([this] { engine_->server().StopService(); });
  work_.reset();
  io_.stop();
  thread_.join();
  engine_.reset();
}

std::string LiveEngine::Debug() {
  // The flush runs on the engine thread and Call waits for it, so the file read below already
  // holds those lines.
  Call([this] { server().logs().FlushDebug(); });
  return dir_.Read("debug.log");
}

uint16_t LiveEngine::dirPort() {
  return Call([this] { return server().transport().ListeningPort(Side::Directory); });
}

uint16_t LiveEngine::chatPort() {
  return Call([this] { return server().transport().ListeningPort(Side::Chat); });
}

LineClient::LineClient(uint16_t port, const std::string& sourceAddress,
                       const std::string& targetAddress) {
  // IPv4 or IPv6, as the target is written.
  sockaddr_storage target{}, source{};
  socklen_t length = 0;
  const bool v6 = targetAddress.find(':') != std::string::npos;
  // Fills in the address for the chosen family and also sets `length`, which bind and connect both
  // need to match that family.
  auto fill = [&](sockaddr_storage& out, const std::string& address, uint16_t onPort) {
    if (v6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(out);
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(onPort);
      ::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr);
      length = sizeof in6;
    } else {
      auto& in4 = reinterpret_cast<sockaddr_in&>(out);
      in4.sin_family = AF_INET;
      in4.sin_port = htons(onPort);
      ::inet_pton(AF_INET, address.c_str(), &in4.sin_addr);
      length = sizeof in4;
    }
  };
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (!sourceAddress.empty()) {
    // Source port 0 fixes the address but leaves the port to the system.
    fill(source, sourceAddress, 0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&source), length);
  }
  fill(target, targetAddress, port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&target), length) != 0) {
    ::close(fd_);
    // Failure is not thrown: the client stays unconnected, connected() returns false, and sends
    // and reads return without touching a socket.
    fd_ = -1;
    return;
  }
  // Turns off Nagle's algorithm, so small writes go out at once instead of waiting for earlier
  // data to be acknowledged.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

LineClient::~LineClient() { Close(); }

bool HasIpv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // Creating an IPv6 socket can succeed on a machine without ::1, so binding to that address is
  // the real test.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

void LineClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting the descriptor makes a second Close, such as the destructor's, do nothing.
  fd_ = -1;
}

void LineClient::Send(const std::string& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // A send may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Waits for one chunk and appends it to buffer_. False means either a timeout or a closed
// connection; eof_ tells them apart and is also set by a receive error.
bool LineClient::Fill(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> LineClient::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The buffer is searched before the clock or socket is consulted, so complete lines received
    // before a close are still returned. With "a\r\nb" buffered, the result is "a" and "b" stays
    // until its line end arrives.
    size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The check also keeps a negative time from poll, which would take it as waiting without
    // limit.
    if (left.count() <= 0 || !Fill(left)) return std::nullopt;
  }
}

std::vector<std::string> LineClient::ReadUntil(const std::string& needle,
                                               std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // One deadline covers all the lines, so steady unrelated traffic cannot prolong the wait. On a
    // timeout or close the lines so far are returned, and the last may lack `needle`.
    if (left.count() <= 0) return lines;
    auto line = ReadLine(left);
    if (!line) return lines;
    lines.push_back(*line);
    if (line->find(needle) != std::string::npos) return lines;
  }
}

std::string LineClient::ReadFor(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Fill(left)) break;
  }
  std::string all;
  // Hands over bytes left by earlier reads too, including an unfinished line, and leaves the
  // buffer empty.
  all.swap(buffer_);
  return all;
}

bool LineClient::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The result is not needed because the loop tests eof_; data arriving meanwhile stays in
    // buffer_ for later reads.
    Fill(left);
  }
  return true;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last check catches a condition that came true during the final sleep, and gives a zero
  // timeout one evaluation.
  return condition();
}

}  // namespace tarvelon::testing
