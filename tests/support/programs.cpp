/*
 * Runs built programs as child processes of a test. Starting one copies its binary into the test's
 * folder, forks, points the child's output at files there and executes the copy, while the parent
 * keeps the pid. Waiting polls that pid until a deadline and collects the exit status, killing the
 * child when time runs out. Stopping is a signal followed by the same wait, and the guard covers
 * tests that leave early.
 */
#include "tests/support/programs.h"

#include <signal.h>
#include <sys/prctl.h>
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

void DieWithTest(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);  // the test ended before the line above
}

namespace {

// Copies `program` into `folder` and starts it there with `args`, its
// standard error in folder/stderr.log and, when given, its standard output in
// folder/`stdoutFile`.
pid_t Spawn(const TempDir& folder, const std::string& program, const std::vector<std::string>& args,
            rlim_t maxFiles, const std::string& stdoutFile) {
  // Copied beside and renamed into place: a copy of the program may be
  // running from the folder already, and its file cannot be written.
  std::filesystem::copy_file(BinDir() + "/" + program, folder.File(program + ".new"),
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(folder.File(program + ".new"), folder.File(program));
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `words`, so `words` must not change from here until
  // the exec.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Taken before the fork, so the child can tell its real parent from the process that adopts it
  // when the test has already died.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    DieWithTest(parent);
    FILE* log = std::freopen(folder.File("stderr.log").c_str(), "w", stderr);
    if (!stdoutFile.empty()) log = std::freopen(folder.File(stdoutFile).c_str(), "w", stdout);
    (void)log;
    if (maxFiles > 0) {
      rlimit limit{maxFiles, maxFiles};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execv(folder.File(program).c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

pid_t StartProgram(const TempDir& folder, const std::string& program, rlim_t maxFiles) {
  return Spawn(folder, program, {}, maxFiles, "");
}

ProgramRun RunProgram(const TempDir& folder, const std::string& program,
                      const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  pid_t pid = Spawn(folder, program, args, 0, "stdout.log");
  ProgramRun run;
  // A failed fork gives -1, the same as a timeout.
  run.status = pid > 0 ? WaitExit(pid, timeout) : -1;
  run.out = folder.Read("stdout.log");
  run.err = folder.Read("stderr.log");
  return run;
}

int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // A child ended by SIGKILL (9) gives 137; one whose exec failed gives 127.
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
  // Zero means the child is still running. One already collected by WaitExit gives -1, and one
  // that has just ended is collected by this call, so neither is signalled.
  if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace tarvelon::testing
