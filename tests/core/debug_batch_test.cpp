#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/crash_flush.h"
#include "core/debug_batch.h"
#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

TEST(BatchedDebugWriter, WritesThePassInOneGoWhenTheLoopComesRound) {
  testing::TempDir dir;
  asio::io_context io;
  Logs logs(dir.path(), nullptr);
  logs.SetDebugWriter(std::make_unique<BatchedDebugWriter>(io, logs.debugFile()));
  logs.LogDebug("one");
  logs.LogDebug("two");
  EXPECT_EQ(dir.Read("debug.log"), "");  // still gathered
  io.poll();
  std::string written = dir.Read("debug.log");
  EXPECT_NE(written.find("] one\r\n["), std::string::npos);
  EXPECT_NE(written.find("] two\r\n"), std::string::npos);
}

TEST(BatchedDebugWriter, AFatalSignalWritesWhatIsPending) {
  testing::TempDir dir;
  pid_t child = ::fork();
  if (child == 0) {
    asio::io_context io;
    Logs logs(dir.path(), nullptr);
    logs.SetDebugWriter(std::make_unique<BatchedDebugWriter>(io, logs.debugFile()));
    FlushTraceOnFatalSignal(logs);
    logs.LogDebug("the last words");
    ::raise(SIGSEGV);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_NE(dir.Read("debug.log").find("] the last words\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvelon
