#pragma once

// Running the built programs in tests: each from its own temporary folder,
// which is its data folder, as a user runs them.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tarvelon::testing {

// The folder of the built programs (TARVELON_BIN_DIR, set by ctest).
std::string BinDir();

// In a child forked by the test (`parent` its pid), before exec: it is
// killed when the test process ends, even by a sanitizer's report ending it
// without destructors. Else it would live on holding ctest's output pipe,
// and ctest would wait for it up to its time-out.
void DieWithTest(pid_t parent);

// Copies `program` from BinDir() into `folder` and runs it from there, its
// standard error in folder/stderr.log, with at most `maxFiles` open files
// when given.
pid_t StartProgram(const TempDir& folder, const std::string& program, rlim_t maxFiles = 0);

// Runs `program` with `args` to its end (killed after `timeout`), as
// StartProgram does.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};
ProgramRun RunProgram(const TempDir& folder, const std::string& program,
                      const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The exit status (128 + signal when killed by one); after the timeout the
// process is killed and -1 returned.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout);

// SIGTERM, then the exit status.
int Stop(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Ends a started program however the test leaves, so none outlives it.
struct ProgramGuard {
  pid_t pid = 0;
  ~ProgramGuard();
};

}  // namespace tarvelon::testing
