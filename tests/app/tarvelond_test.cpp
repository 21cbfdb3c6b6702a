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
using testing::Stop;
using testing::WaitExit;

// Starts tarvelond in `folder` and connects to its directory port once it
// listens; nullptr when it never does.
std::unique_ptr<LineClient> StartAndConnect(const TempDir& folder, ProgramGuard& guard) {
  guard.pid = StartProgram(folder, "tarvelond");
  if (guard.pid <= 0) return nullptr;
  std::unique_ptr<LineClient> directory;
  const bool listening = testing::WaitFor([&] {
    directory = std::make_unique<LineClient>(6667);
    return directory->connected();
  }, 10s);
  return listening ? std::move(directory) : nullptr;
}

TEST(Tarvelond, ServesBothPortsAndSavesTheSettingsOnSigterm) {
  TempDir folder;
  ProgramGuard guard{0};
  std::unique_ptr<LineClient> directory = StartAndConnect(folder, guard);
  ASSERT_TRUE(directory);
  const pid_t pid = guard.pid;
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

// A first start in an empty folder, with nothing else done: an MSN client
// lists the starter categories and makes a room in one, and a plain client
// makes and joins #test on the chat port.
TEST(Tarvelond, AFreshFolderServesRoomsWithNothingElseDone) {
  TempDir folder;
  ProgramGuard guard{0};
  std::unique_ptr<LineClient> msn = StartAndConnect(folder, guard);
  ASSERT_TRUE(msn);
  const pid_t pid = guard.pid;
  // The start-up output says where each server listens (IPv6 as well where
  // the machine has it).
  const std::string ipv6 = testing::HasIpv6Loopback() ? " and [::]:" : "";
  EXPECT_TRUE(testing::WaitFor([&] {
    const std::string err = folder.Read("stderr.log");
    auto listed = [&](const std::string& what, const std::string& port) {
      const std::string v6 = ipv6.empty() ? "" : ipv6 + port;
      return err.find("tarvelond: " + what + " on 0.0.0.0:" + port + v6 + "\n") !=
             std::string::npos;
    };
    return listed("directory server", "6667") && listed("chat server", "6668");
  })) << folder.Read("stderr.log");
  msn->Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\\0x\r\n");
  ASSERT_FALSE(msn->ReadUntil("AUTH GateKeeper S").empty());
  msn->Send("AUTH GateKeeper S :GKSSP\\0answer\r\nNICK Anna\r\nLISTCATS\r\n");
  const std::vector<std::string> categories = msn->ReadUntil(":GN - General Chat");
  ASSERT_FALSE(categories.empty());
  EXPECT_NE(categories.back().find("NOTICE Anna :GN - General Chat"), std::string::npos);
  msn->Send("CREATE GN %#First topic tn 0 x key y\r\n");
  const std::vector<std::string> created = msn->ReadUntil(" 613 Anna :");
  ASSERT_FALSE(created.empty());
  EXPECT_TRUE(created.back().ends_with(" 6668")) << created.back();

  LineClient plain(6668);
  plain.Send("NICK pat\r\nUSER pat 0 * :Pat\r\n");
  const std::optional<std::string> ping = plain.ReadLine();
  ASSERT_TRUE(ping && ping->starts_with("PING :"));
  plain.Send("PONG " + ping->substr(5) + "\r\nJOIN #test\r\n");
  const std::vector<std::string> joined = plain.ReadUntil(" JOIN ");
  ASSERT_FALSE(joined.empty());
  EXPECT_TRUE(joined.back().starts_with(":pat!")) << joined.back();
  EXPECT_NE(joined.back().find("#test"), std::string::npos) << joined.back();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid, 5s), 0);
  guard.pid = 0;
}

// SIGHUP puts a changed tarvelon.toml in force at once: a per-address limit
// lowered to one refuses the next connection from the same address, and the
// alert names what only a restart changes.
TEST(Tarvelond, SighupPutsTheSettingsFileInForce) {
  TempDir folder;
  folder.Write("tarvelon.toml", "limit_loopback = true\n");
  ProgramGuard guard{0};
  std::unique_ptr<LineClient> first = StartAndConnect(folder, guard);
  ASSERT_TRUE(first);
  LineClient second(6667);
  ASSERT_TRUE(second.connected());
  second.Send("VERSION\r\n");
  EXPECT_FALSE(second.WaitClosed(300ms));

  folder.Write("tarvelon.toml",
               "limit_loopback = true\nconnections_per_address = 2\noutput_threads = 3\n");
  ASSERT_EQ(::kill(guard.pid, SIGHUP), 0);
  ASSERT_TRUE(testing::WaitFor([&] {
    return folder.Read("alerts.log").find("were read again and are in force") != std::string::npos;
  })) << folder.Read("alerts.log");
  EXPECT_NE(folder.Read("alerts.log").find("The setting output_threads in tarvelon.toml changes at "
                                           "the next start of the program."),
            std::string::npos);
  LineClient third(6667);
  const std::vector<std::string> refused = third.ReadUntil("Too many connections");
  ASSERT_FALSE(refused.empty());
  EXPECT_NE(refused.back().find("Too many connections from your address"), std::string::npos);
  // The ones already in keep their places.
  EXPECT_FALSE(second.WaitClosed(100ms));
  EXPECT_EQ(Stop(guard.pid), 0);
  guard.pid = 0;
}

}  // namespace
}  // namespace tarvelon
