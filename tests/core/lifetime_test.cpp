#include <gtest/gtest.h>

#include "core/asio.h"
#include <memory>
#include <string>

#include "core/debug_batch.h"
#include "core/lifetime.h"
#include "core/logs.h"
#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

// A timer's owner: its handler counts, guarded by the owner's lifetime.
struct Owner {
  explicit Owner(asio::io_context& io) : timer(io) {}
  void Arm() {
    timer.expires_after(std::chrono::hours(1));
    timer.async_wait(life.Guard([this](const asio::error_code& ec) { ++(ec ? aborted : fired); }));
  }
  asio::steady_timer timer;
  int fired = 0;
  int aborted = 0;
  Lifetime life;
};

TEST(Lifetime, AGuardedHandlerRunsOnlyWhileItsOwnerLives) {
  asio::io_context io;
  int runs = 0;
  std::string seen;
  {
    Lifetime life;
    asio::post(io, life.Guard([&] { ++runs; }));
    auto echo = life.Guard([&](const std::string& text, int n) { seen = text + std::to_string(n); });
    echo("x", 1);
    io.poll();
    io.restart();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, "x1");

    asio::post(io, life.Guard([&] { ++runs; }));
    life.End();
    echo("y", 2);
  }
  io.poll();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, "x1");

  // A timer whose owner is destroyed: the cancelled wait never reaches it.
  auto owner = std::make_unique<Owner>(io);
  owner->Arm();
  owner.reset();
  io.restart();
  io.poll();  // would touch the destroyed owner without the guard
}

// The replaced writer's timer goes with it, so its handler runs cancelled;
// without the guard it would still touch the freed writer before looking at
// the error. Only an AddressSanitizer build sees that touch: elsewhere this
// checks that replacing a writer loses and doubles no line.
TEST(Lifetime, AWriteArmedByAReplacedDebugWriterNeverRuns) {
  testing::TempDir dir;
  asio::io_context io;
  Logs logs(dir.path(), nullptr);
  logs.SetDebugWriter(std::make_unique<BatchedDebugWriter>(io, logs.debugFile()));
  logs.LogDebug("one");  // arms the first writer's timer
  logs.SetDebugWriter(std::make_unique<BatchedDebugWriter>(io, logs.debugFile()));
  logs.LogDebug("two");
  io.run_for(BatchedDebugWriter::kWriteAfter * 4);
  std::string written = dir.Read("debug.log");
  EXPECT_EQ(written.find("] one\r\n"), written.rfind("] one\r\n"));
  EXPECT_NE(written.find("] one\r\n"), std::string::npos);
  EXPECT_EQ(written.find("] two\r\n"), written.rfind("] two\r\n"));
  EXPECT_NE(written.find("] two\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvelon
