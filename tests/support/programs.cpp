#include "tests/support/programs.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tarvelon::testing {

std::string BinDir() {
  const char* dir = std::getenv("TARVELON_BIN_DIR");
  return dir ? dir : "build/bin";
}

pid_t StartProgram(const TempDir& folder, const std::string& program, rlim_t maxFiles) {
  std::filesystem::copy_file(BinDir() + "/" + program, folder.File(program),
                             std::filesystem::copy_options::overwrite_existing);
  pid_t pid = ::fork();
  if (pid == 0) {
    FILE* log = std::freopen(folder.File("stderr.log").c_str(), "w", stderr);
    (void)log;
    if (maxFiles > 0) {
      rlimit limit{maxFiles, maxFiles};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execl(folder.File(program).c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

int Stop(pid_t pid, std::chrono::milliseconds timeout) {
  ::kill(pid, SIGTERM);
  return WaitExit(pid, timeout);
}

ProgramGuard::~ProgramGuard() {
  if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace tarvelon::testing
