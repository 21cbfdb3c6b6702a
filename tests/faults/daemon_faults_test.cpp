// The headless server under faults of its machine: settings that cannot be
// written at exit, too few file descriptors, and a second server that tries
// to take the ports. Runs tarvelond from a temporary folder on the fixed ports.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/asio.h"
#include "tests/support/programs.h"

namespace tarvelon {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::Stop;
using testing::TempDir;
using testing::WaitFor;

// Runs a copy of tarvelond from `folder`, with at most `maxFiles` open files
// when given.
pid_t StartDaemon(const TempDir& folder, rlim_t maxFiles = 0) {
  return testing::StartProgram(folder, "tarvelond", maxFiles);
}

bool Alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

bool WaitListening(uint16_t port) {
  return WaitFor([port] { return LineClient(port).connected(); }, 10s);
}

// A listener seen in the kernel's socket table, without connecting to it: a
// connection to a Services port would be taken as the Services link itself.
bool WaitListeningQuietly(uint16_t port) {
  char local[16];
  std::snprintf(local, sizeof local, ":%04X ", port);
  return WaitFor([&] {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state;
      fields >> slot >> address >> remote >> state;
      if ((address + " ").find(local) != std::string::npos && state == "0A") return true;
    }
    return false;
  }, 10s);
}

// A plain IRC client that registers and reads its welcome.
bool Registers(const std::string& nick) {
  LineClient client(6668);
  if (!client.connected()) return false;
  client.Send("NICK " + nick + "\r\nUSER " + nick + " host server :Real Name\r\nPONG :1\r\n");
  auto lines = client.ReadUntil(" 001 ", 5s);
  return !lines.empty() && lines.back().find(" 001 ") != std::string::npos;
}

TEST(DaemonFaults, SettingsThatCannotBeWrittenAtExitLeaveTheEarlierFilesWhole) {
  TempDir folder;
  pid_t first = StartDaemon(folder);
  ASSERT_TRUE(WaitListening(6668));
  ASSERT_EQ(Stop(first), 0);
  const std::string options = folder.Read("options.dat");
  const std::string categories = folder.Read("categories.dat");
  const std::string peak = folder.Read("server.dat");
  ASSERT_FALSE(options.empty());

  // A folder where the temporary file would go: no file can be written there
  // (root ignores file modes, so this is the fault that holds for everybody).
  for (const char* name : {"options.dat.tmp", "categories.dat.tmp", "server.dat.tmp"}) {
    std::filesystem::create_directory(folder.File(name));
  }
  pid_t second = StartDaemon(folder);
  ASSERT_TRUE(WaitListening(6668));
  EXPECT_TRUE(Registers("alice"));  // raises PeakUsers, so server.dat would change
  EXPECT_EQ(Stop(second), 0);
  EXPECT_NE(folder.Read("alerts.log").find("There was a problem saving the options database"),
            std::string::npos);
  EXPECT_EQ(folder.Read("options.dat"), options);
  EXPECT_EQ(folder.Read("categories.dat"), categories);
  EXPECT_EQ(folder.Read("server.dat"), peak);
}

TEST(DaemonFaults, RunningOutOfDescriptorsRefusesAndRecovers) {
  TempDir folder;
  pid_t pid = StartDaemon(folder, 64);
  ASSERT_TRUE(WaitListening(6668));
  {
    std::vector<std::unique_ptr<LineClient>> crowd;
    for (int i = 0; i < 200; ++i) {
      crowd.push_back(std::make_unique<LineClient>(i % 2 ? 6667 : 6668));
    }
    EXPECT_TRUE(WaitFor([&] {
      return folder.Read("alerts.log").find("cannot accept more connections") != std::string::npos;
    }, 10s));
    EXPECT_TRUE(Alive(pid));
    // Still short of descriptors seconds later: still the one alert.
    for (int i = 0; i < 20; ++i) crowd.push_back(std::make_unique<LineClient>(6668));
    std::this_thread::sleep_for(2500ms);
    const std::string alerts = folder.Read("alerts.log");
    size_t count = 0;
    for (size_t at = 0; (at = alerts.find("cannot accept more connections", at)) != std::string::npos;
         ++at) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << alerts;
  }
  // Once the crowd is gone the server serves again.
  EXPECT_TRUE(WaitFor([] { return Registers("after"); }, 15s));
  EXPECT_TRUE(Alive(pid));
  EXPECT_EQ(Stop(pid), 0);
}

TEST(DaemonFaults, ASecondServerCannotTakeThePortsOfTheFirst) {
  TempDir firstFolder;
  TempDir secondFolder;
  pid_t first = StartDaemon(firstFolder);
  ASSERT_TRUE(WaitListening(6668));
  ASSERT_TRUE(WaitListeningQuietly(1665));
  pid_t second = StartDaemon(secondFolder);
  EXPECT_TRUE(WaitFor([&] {
    std::string alerts = secondFolder.Read("alerts.log");
    return alerts.find("could not listen on 127.0.0.1:1665") != std::string::npos &&
           alerts.find("could not listen on port 6667") != std::string::npos;
  }, 10s)) << secondFolder.Read("alerts.log");
  // The first keeps its Services listeners and its clients.
  EXPECT_TRUE(Registers("alice"));
  LineClient control(1665);
  EXPECT_TRUE(control.connected());
  auto greeting = control.ReadLine(5s);
  ASSERT_TRUE(greeting.has_value());
  EXPECT_EQ(greeting->rfind("VER tarvelonServer ", 0), 0u);
  EXPECT_EQ(firstFolder.Read("alerts.log").find("could not listen"), std::string::npos)
      << firstFolder.Read("alerts.log");
  Stop(second);
  EXPECT_EQ(Stop(first), 0);
}

// A supervisor (systemd's Restart=on-failure) must see a server that cannot
// serve: it ends with status 1 and says why.
TEST(DaemonFaults, AListenerThatCannotBeOpenedEndsTheServerWithAFailure) {
  TempDir folder;
  // Held here, or by some other program already: busy either way.
  asio::io_context io;
  asio::ip::tcp::acceptor busy(io);
  asio::error_code ignored;
  busy.open(asio::ip::tcp::v4(), ignored);
  busy.set_option(asio::ip::tcp::acceptor::reuse_address(true), ignored);  // past TIME_WAIT
  busy.bind({asio::ip::address_v4::any(), 6668}, ignored);
  busy.listen(1, ignored);
  pid_t pid = StartDaemon(folder);
  EXPECT_EQ(testing::WaitExit(pid, 10s), 1);
  const std::string err = folder.Read("stderr.log");
  EXPECT_NE(err.find("could not listen on port 6668"), std::string::npos) << err;
  EXPECT_NE(err.find("a listener could not be opened; stopping."), std::string::npos) << err;
}

// The web and TLS listeners count as the plain ones do: tarvelond ends with
// status 1 and names the listener (the console keeps its alert and runs on).
TEST(DaemonFaults, AWebOrTlsListenerThatCannotBeOpenedEndsTheServerWithAFailure) {
  TempDir keys;
  const bool haveKeys =
      std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
                   keys.File("server.key") + " -out " + keys.File("server.pem") + " 2>" +
                   keys.File("openssl.log"))
                      .c_str()) == 0;
  // A port of this test's own, held while tarvelond tries it.
  asio::io_context io;
  asio::ip::tcp::acceptor busy(io, {asio::ip::address_v4::any(), 0});
  const std::string busyPort = std::to_string(busy.local_endpoint().port());
  const std::string tls = "tls_certificate = \"" + keys.File("server.pem") +
                          "\"\ntls_key = \"" + keys.File("server.key") + "\"\n";
  struct Case {
    const char* name;
    std::string settings;  // tarvelon.toml
    bool needsKeys;
    std::string said;  // on stderr
  };
  const Case cases[] = {
      {"the web port is taken", "web_port = " + busyPort + "\n", false,
       "The web listener cannot listen on 0.0.0.0:" + busyPort},
      {"the TLS chat port is taken", "web_port = 0\ntls_chat_port = " + busyPort + "\n" + tls,
       true, "The TLS chat listener cannot listen on 0.0.0.0:" + busyPort},
      {"the certificate cannot be used",
       "web_port = 0\ntls_certificate = \"" + keys.File("missing.pem") + "\"\ntls_key = \"" +
           keys.File("server.key") + "\"\n",
       false, "missing.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsKeys && !haveKeys) continue;  // without openssl the row cannot be set up
    TempDir folder;
    folder.Write("tarvelon.toml", c.settings);
    pid_t pid = StartDaemon(folder);
    EXPECT_EQ(testing::WaitExit(pid, 10s), 1);
    const std::string err = folder.Read("stderr.log");
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_NE(err.find("a listener could not be opened; stopping."), std::string::npos) << err;
  }
}

// The commands that write the folder's files refuse while a server runs
// from it (it would write its own categories over theirs at its stop); a
// lock file a server left behind without its lock blocks nothing.
TEST(DaemonFaults, OfflineCommandsThatWriteRefuseWhileAServerRunsFromTheFolder) {
  TempDir folder;
  testing::WriteSettings(folder, testing::TestOptions());
  pid_t pid = StartDaemon(folder);
  testing::ProgramGuard guard{pid};
  ASSERT_TRUE(WaitListening(6668));
  const std::string before = folder.Read("categories.dat");
  const std::string running = "a server runs from " + folder.path() + " (PID " +
                              std::to_string(pid) + ")";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"--add-category", "NEW", "New rooms"},
        std::vector<std::string>{"--remove-category", "GN"}}) {
    testing::ProgramRun run = testing::RunProgram(folder, "tarvelond", command);
    EXPECT_EQ(run.status, 1) << command[0] << ": " << run.out;
    EXPECT_NE(run.err.find(running), std::string::npos) << command[0] << ": " << run.err;
  }
  EXPECT_EQ(testing::RunProgram(folder, "tarvelond", {"--list-categories"}).status, 0);
  // A second server from the same folder does not start either.
  pid_t second = testing::StartProgram(folder, "tarvelond");
  EXPECT_EQ(testing::WaitExit(second, 10s), 1);
  EXPECT_EQ(Stop(pid), 0);
  guard.pid = 0;
  EXPECT_EQ(folder.Read("categories.dat"), before);

  // Stopped: the file is still there, with a PID of nobody's lock.
  folder.Write("tarvelon.lock", std::to_string(pid) + "\n");
  testing::ProgramRun added = testing::RunProgram(folder, "tarvelond", {"--add-category", "NEW", "New rooms"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_NE(folder.Read("categories.dat"), before);
}

}  // namespace
}  // namespace tarvelon
