// The headless server as a user runs it: from its own folder, on the fixed
// ports, stopped by SIGTERM.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::TempDir;

std::string BinDir() {
  const char* dir = std::getenv("TARVELON_BIN_DIR");
  return dir ? dir : "build/bin";
}

// Runs a copy of tarvelond placed in `folder`; the folder is its data folder.
pid_t StartDaemon(const TempDir& folder) {
  std::filesystem::copy_file(BinDir() + "/tarvelond", folder.File("tarvelond"));
  pid_t pid = ::fork();
  if (pid == 0) {
    // Its alerts go to stderr; keep them beside the other files.
    FILE* log = std::freopen(folder.File("stderr.log").c_str(), "w", stderr);
    (void)log;
    ::execl(folder.File("tarvelond").c_str(), "tarvelond", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The exit status, or -1 when the process did not end in time.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// Ends the daemon however the test leaves, so none outlives it.
struct DaemonGuard {
  pid_t pid;
  ~DaemonGuard() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(Tarvelond, ServesBothPortsAndSavesTheSettingsOnSigterm) {
  TempDir folder;
  pid_t pid = StartDaemon(folder);
  ASSERT_GT(pid, 0);
  DaemonGuard guard{pid};

  std::unique_ptr<LineClient> directory;
  ASSERT_TRUE(testing::WaitFor([&] {
    directory = std::make_unique<LineClient>(6667);
    return directory->connected();
  }, 10s));
  LineClient chat(6668);
  ASSERT_TRUE(chat.connected());
  ASSERT_TRUE(testing::WaitFor([&] {
    return folder.Read("alerts.log").find("[Chat Server]") != std::string::npos;
  }));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid, 5s), 0);
  guard.pid = 0;
  EXPECT_FALSE(folder.Read("options.dat").empty());
  EXPECT_EQ(folder.Read("categories.dat").size(), 1530u);
  EXPECT_EQ(folder.Read("server.dat").size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(folder.File("motd.txt")));
  // A first start in an empty folder tells the operator so.
  EXPECT_NE(folder.Read("alerts.log").find("we can not read the data file"), std::string::npos);
}

}  // namespace
}  // namespace tarvelon
