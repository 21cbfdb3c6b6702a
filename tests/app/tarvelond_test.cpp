// The headless server as a user runs it: from its own folder, on the fixed
// ports, stopped by SIGTERM.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/settings.h"
#include "tests/support/programs.h"

namespace tarvelon {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::ProgramGuard;
using testing::StartProgram;
using testing::TempDir;
using testing::WaitExit;

TEST(Tarvelond, ServesBothPortsAndSavesTheSettingsOnSigterm) {
  TempDir folder;
  pid_t pid = StartProgram(folder, "tarvelond");
  ASSERT_GT(pid, 0);
  ProgramGuard guard{pid};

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
  // 255 entries; a first start saves the starter categories.
  const std::string categories = folder.Read("categories.dat");
  EXPECT_GT(categories.size(), 1530u);
  EXPECT_EQ(DecodeCategories(categories)[1].CatID, "GN");
  EXPECT_EQ(folder.Read("server.dat").size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(folder.File("motd.txt")));
  // A first start in an empty folder tells the operator so.
  EXPECT_NE(folder.Read("alerts.log").find("we can not read the data file"), std::string::npos);
}

}  // namespace
}  // namespace tarvelon
