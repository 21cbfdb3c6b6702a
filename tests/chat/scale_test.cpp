// Ten thousand clients at once on the live engine: the load generator
// (bench/tarvelon_load, its own process, so each side has its own
// descriptors) registers them from four loopback source addresses, puts them
// in a thousand rooms of ten, sends one message in every room and checks that
// each reached the other nine members and no one else. Then all leave, and
// the server's counts must be back at zero. A test of what happens at that
// size, not of how fast: the figures belong to bench/.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "tests/support/programs.h"
#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using testing::LiveEngine;
using testing::WaitFor;

constexpr int kClients = 10000;
constexpr int kRoomSize = 10;

// The numbers of the generator's one JSON line, by name.
std::map<std::string, double> Figures(const std::string& json) {
  std::map<std::string, double> figures;
  static const std::regex number("\"([a-z_0-9]+)\": (-?[0-9.]+)");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), number);
       it != std::sregex_iterator(); ++it) {
    figures[(*it)[1]] = std::stod((*it)[2]);
  }
  return figures;
}

TEST(ScaleTest, TenThousandClientsInAThousandRoomsEachMessageReachesItsRoomOnly) {
  // Each side holds one descriptor per client, and may raise its own limit
  // only up to the hard one.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kClients + 500) {
    GTEST_SKIP() << "the hard limit of open files (" << limit.rlim_max << ") is below "
                 << kClients + 500;
  }
  LiveEngine live(
      [](ServerOptions& o) {
        o.MaxChat = kClients + 100;
        o.MaxRooms = kClients / kRoomSize + 100;
      },
      [](EngineConfig& config) {
        // All from four addresses as fast as the generator goes: the limits
        // meant for one person at one address are off.
        std::ofstream(config.dataFolder + "/tarvelon.toml", std::ios::app)
            << "flood_rate = 0\nconnections_per_address = 0\nrooms_per_address = 0\n";
      });
  live.Call([&] {
    CategoryRecord& category = live.server().st.Categories[1];
    category.CatID = "GN";
    category.Name = "General";
    category.IsPublic = true;
  });

  testing::TempDir folder;
  testing::ProgramRun run = testing::RunProgram(
      folder, "tarvelon_load",
      {"--scenario", "scale", "--clients", std::to_string(kClients), "--room-size",
       std::to_string(kRoomSize), "--concurrency", "500", "--senders",
       std::to_string(kClients / kRoomSize), "--messages", "1", "--window", "1", "--port",
       std::to_string(live.chatPort()), "--source-addresses", "4", "--input-bytes", "1024",
       "--threads", "2", "--settle-ms", "0", "--timeout", "100"},
      std::chrono::seconds(130));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_NE(run.out.find("\"error\": \"\""), std::string::npos) << run.out;
  std::map<std::string, double> f = Figures(run.out);
  EXPECT_EQ(f["clients_reached"], kClients) << run.out;
  EXPECT_EQ(f["sending_rooms"], kClients / kRoomSize) << run.out;
  EXPECT_EQ(f["delivered_lines"], kClients / kRoomSize * (kRoomSize - 1)) << run.out;
  EXPECT_EQ(f["lost_lines"], 0) << run.out;
  EXPECT_EQ(f["stray_lines"], 0) << run.out;
  EXPECT_EQ(f["receivers_wrong_count"], 0) << run.out;
  EXPECT_EQ(f["failures"], 0) << run.out;

  // The generator has quit every client (and ended, closing what was left).
  EXPECT_TRUE(WaitFor([&] { return live.Call([&] { return live.server().CountChatUsers(); }) == 0; },
                      std::chrono::seconds(30)));
  EXPECT_EQ(live.Call([&] { return live.server().CountRooms(); }), 0);
}

}  // namespace
}  // namespace tarvelon
