#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "app/crash_flush.h"
#include "core/debug_batch.h"
#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

TEST(BatchedDebugWriter, WritesWhatGatheredInOneGoOnceItsWaitIsOver) {
  testing::TempDir dir;
  asio::io_context io;
  Logs logs(dir.path(), nullptr);
  logs.SetDebugWriter(std::make_unique<BatchedDebugWriter>(io, logs.debugFile()));
  const auto first = std::chrono::steady_clock::now();
  logs.LogDebug("one");
  io.poll();
  logs.LogDebug("two");
  io.poll();  // passes of the loop do not write it
  std::string early = dir.Read("debug.log");
  // A stalled machine (load, a sanitizer) may let the wait end before this
  // look; the look only tells something while the wait is still running.
  if (std::chrono::steady_clock::now() - first < BatchedDebugWriter::kWriteAfter) {
    EXPECT_EQ(early, "");
  }
  io.run_one_for(BatchedDebugWriter::kWriteAfter * 20);
  std::string written = dir.Read("debug.log");
  EXPECT_NE(written.find("] one\r\n["), std::string::npos);
  EXPECT_NE(written.find("] two\r\n"), std::string::npos);
  // The next line waits again, and is written after the first ones.
  logs.LogDebug("three");
  EXPECT_EQ(dir.Read("debug.log"), written);
  io.restart();  // it ran out of work after the first write
  io.run_one_for(BatchedDebugWriter::kWriteAfter * 20);
  EXPECT_NE(dir.Read("debug.log").find(written + "["), std::string::npos);
  EXPECT_NE(dir.Read("debug.log").find("] three\r\n"), std::string::npos);
}

TEST(BatchedDebugWriter, ANormalStopOrAFullBufferWritesWithoutWaiting) {
  testing::TempDir dir;
  {
    asio::io_context io;
    Logs logs(dir.path(), nullptr);
    logs.SetDebugWriter(std::make_unique<BatchedDebugWriter>(io, logs.debugFile()));
    const std::string big(BatchedDebugWriter::kMaxPending, 'b');
    logs.LogDebug(big);
    EXPECT_NE(dir.Read("debug.log").find(big + "\r\n"), std::string::npos);
    logs.LogDebug("before the stop");
    logs.FlushDebug();  // as Server::Shutdown does
    EXPECT_NE(dir.Read("debug.log").find("] before the stop\r\n"), std::string::npos);
    logs.LogDebug("the last line");
  }  // the loop never ran: its end writes what waits
  EXPECT_NE(dir.Read("debug.log").find("] the last line\r\n"), std::string::npos);
}

TEST(BatchedDebugWriter, AFatalSignalWritesWhatIsPending) {
  // Every signal that ends the program with a core and no destructors.
  for (int fatal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU}) {
    SCOPED_TRACE(strsignal(fatal));
    testing::TempDir dir;
    pid_t child = ::fork();
    if (child == 0) {
      struct rlimit noCore = {0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      asio::io_context io;
      Logs logs(dir.path(), nullptr);
      logs.SetDebugWriter(std::make_unique<BatchedDebugWriter>(io, logs.debugFile()));
      FlushTraceOnFatalSignal(logs);
      logs.LogDebug("the last words");
      ::raise(fatal);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), fatal);
    EXPECT_NE(dir.Read("debug.log").find("] the last words\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarvelon
