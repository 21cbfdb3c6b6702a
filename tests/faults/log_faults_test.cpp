// The logs under faults: a full disk under debug.log, and logs rotated by
// rename while the server runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::LiveEngine;
using testing::WaitFor;

// A plain IRC client registers and gets its welcome.
bool RegistersAndIsWelcomed(LiveEngine& live, const std::string& nick) {
  LineClient client(live.chatPort());
  if (!client.connected()) return false;
  client.Send("NICK " + nick + "\r\nUSER " + nick + " host server :Real Name\r\nPONG :1\r\n");
  auto lines = client.ReadUntil(" 001 ", 5s);
  return !lines.empty() && lines.back().find(" 001 ") != std::string::npos;
}

TEST(LogFaults, DebugLogOnAFullDiskKeepsTheServerServingAndAlertsFlowing) {
  LiveEngine live;
  live.Debug();  // the start-up trace is written out
  const std::string debug = live.dir().File("debug.log");
  ASSERT_EQ(std::remove(debug.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/full", debug.c_str()), 0);

  EXPECT_TRUE(RegistersAndIsWelcomed(live, "alice"));
  EXPECT_TRUE(RegistersAndIsWelcomed(live, "bob"));
  // Every write to /dev/full fails; nothing may throw or stop. (Reading the
  // link would read zeros for ever, so only the flush is asked for.)
  live.Call([&] { live.server().logs().FlushDebug(); });
  EXPECT_TRUE(WaitFor([&] {
    std::string alerts = live.Alerts();
    size_t first = alerts.find("[Chat Server]");
    return first != std::string::npos && alerts.find("[Chat Server]", first + 1) != std::string::npos;
  }));
  EXPECT_TRUE(std::filesystem::is_symlink(debug));
}

TEST(LogFaults, ALogRotatedByRenameGetsItsNextLineInANewFileAtTheOldPath) {
  LiveEngine live;
  EXPECT_TRUE(RegistersAndIsWelcomed(live, "alice"));
  ASSERT_TRUE(WaitFor([&] { return live.Alerts().find("[Chat Server]") != std::string::npos; }));
  live.Debug();
  const auto& dir = live.dir();
  for (const char* log : {"alerts.log", "debug.log"}) {
    ASSERT_EQ(std::rename(dir.File(log).c_str(), dir.File(std::string(log) + ".1").c_str()), 0);
  }

  EXPECT_TRUE(RegistersAndIsWelcomed(live, "bob"));
  EXPECT_TRUE(WaitFor([&] { return live.Alerts().find("[Chat Server]") != std::string::npos; }));
  std::string debug = live.Debug();
  EXPECT_NE(debug.find("NICK bob"), std::string::npos);
  EXPECT_EQ(debug.find("NICK alice"), std::string::npos);
  // The rotated files keep what was written before, and nothing after.
  EXPECT_NE(dir.Read("debug.log.1").find("NICK alice"), std::string::npos);
  EXPECT_EQ(dir.Read("debug.log.1").find("NICK bob"), std::string::npos);
  EXPECT_EQ(dir.Read("alerts.log.1").find("Client disconnecting"),
            dir.Read("alerts.log.1").rfind("Client disconnecting"));
}

}  // namespace
}  // namespace tarvelon
