// The server and the real Services program as a user runs them: tarvelond
// from its own folder on the fixed ports starts _services beside it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/settings.h"
#include "tests/support/programs.h"

namespace tarvelon {
namespace {

using namespace std::chrono_literals;
using testing::BinDir;
using testing::LineClient;
using testing::TempDir;
using testing::WaitExit;
using testing::WaitFor;

// Gives the last line read, or "" when nothing came or the reading ended without the needle, so
// callers test for "" instead of handling a timeout. Lines ahead of the match are dropped, so
// calls must follow the order in which the replies arrive.
std::string LineWith(LineClient& client, const std::string& needle) {
  std::vector<std::string> lines = client.ReadUntil(needle, 10s);
  if (lines.empty() || lines.back().find(needle) == std::string::npos) return "";
  return lines.back();
}

// The processes running the program file `path`.
std::vector<pid_t> ProcessesOf(const std::string& path) {
  std::vector<pid_t> found;
  std::error_code ignored;
  // With an error code passed in, a /proc that cannot be opened gives an empty range instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::string name = entry.path().filename().string();
    // Only all-digit names are processes: 4312 passes, self and meminfo do not. It also ensures
    // std::stoi below gets a number.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    // The link cannot be read when the process has just ended or belongs to someone else; such
    // entries are skipped. Linux appends " (deleted)" to the target once the file is gone, so the
    // search must run while the folder still exists.
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && exe == path) found.push_back(std::stoi(name));
  }
  return found;
}

// Each test runs its own copies of both programs, so a search by path finds just the Services of
// this test. The ports are fixed, so two of these tests cannot run at the same time on one
// machine.
class ServicesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"tarvelond", "_services"}) {
      std::filesystem::copy_file(BinDir() + "/" + program, folder_.File(program));
    }
    std::vector<CategoryRecord> categories(kCategoryCapacity + 1);
    // Records count from 1 and entry 0 stays blank, hence the extra element. CreateRoom depends on
    // the code GN.
    categories[1] = CategoryRecord{"GN", "General", true};
    testing::WriteSettings(folder_, testing::TestOptions());
    folder_.Write("categories.dat", EncodeCategories(categories));
    // The operator account; the password comes on standard input.
    std::string add = "'" + folder_.File("_services") + "' --add-operator boss 3 2>/dev/null";
    FILE* input = ::popen(add.c_str(), "w");
    ASSERT_NE(input, nullptr);
    std::fputs("hunter2-pw\n", input);
    // pclose flushes the password, ends the program's input and waits for it, so the account is
    // stored before a daemon starts.
    ASSERT_EQ(::pclose(input), 0);
  }

  void TearDown() override {
    // The test sets -1 once it has reaped the daemon. Without this check kill(-1) would signal
    // every process the user may reach.
    if (daemon_ > 0) {
      ::kill(daemon_, SIGKILL);
      ::waitpid(daemon_, nullptr, 0);
    }
    // Services is the daemon's child, not ours, so it cannot be waited for and is found by its
    // path instead.
    for (pid_t pid : ProcessesOf(folder_.File("_services"))) ::kill(pid, SIGKILL);
  }

  void StartDaemon() {
    daemon_ = ::fork();
    if (daemon_ == 0) {
      FILE* log = std::freopen(folder_.File("stderr.log").c_str(), "w", stderr);
      (void)log;
      ::execl(folder_.File("tarvelond").c_str(), "tarvelond", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(daemon_, 0);
  }

  void CreateRoom(const std::string& name) {
    LineClient directory(6667);
    directory.Send("IRCVERS IRCX mIRC!6.1\r\nNICK maker\r\nCREATE " + name + " GN ownerkey\r\n");
    ASSERT_NE(LineWith(directory, "has been created"), "") << name;
  }

  void RegisterAndJoin(LineClient& client, const std::string& nick, const std::string& room) {
    client.Send("NICK " + nick + "\r\nUSER " + nick + " 0 * :Real\r\n");
    std::string ping = LineWith(client, "PING :");
    ASSERT_NE(ping, "");
    // The colon is kept: from "PING :123" substr(5) leaves ":123", and the answer is "PONG :123".
    client.Send("PONG " + ping.substr(5) + "\r\n");
    ASSERT_NE(LineWith(client, " 376 " + nick + " "), "");
    client.Send("JOIN " + room + "\r\n");
    ASSERT_NE(LineWith(client, " 366 "), "");
  }

  TempDir folder_;
  pid_t daemon_ = -1;
};

TEST_F(ServicesEndToEnd, OperatorLogsInAndBroadcastsToTwoRooms) {
  StartDaemon();
  ASSERT_TRUE(WaitFor([&] {
    return folder_.Read("alerts.log").find("Services are now running") != std::string::npos;
  }, 10s)) << folder_.Read("alerts.log");
  CreateRoom("%#One");
  CreateRoom("%#Two");
  LineClient oper(6668), member(6668);
  RegisterAndJoin(oper, "opal", "%#One");
  RegisterAndJoin(member, "bert", "%#Two");
  // Both links are up once '-Services- itself answers HELP. Asked at most
  // twice a second, within the flood budget every client has (a slow start
  // of Services must not make the asking itself a flood).
  ASSERT_TRUE(WaitFor([&] {
    oper.Send("PRIVMSG '-Services- :HELP\r\n");
    std::string answer = LineWith(oper, "'-Services-");
    if (!answer.empty() && answer.find("Services are down") == std::string::npos) return true;
    std::this_thread::sleep_for(500ms);
    return false;
  }, 20s));

  oper.Send("OPER boss hunter2-pw\r\n");
  std::string granted = LineWith(oper, " 381 ");
  ASSERT_NE(granted, "");
  // From ":srv 381 'opal :You are" this skips the five characters of " 381 " and then cuts at the
  // next space, leaving "'opal".
  std::string staffNick = granted.substr(granted.find(" 381 ") + 5);
  staffNick = staffNick.substr(0, staffNick.find(' '));
  EXPECT_TRUE(staffNick.starts_with("'")) << granted;

  oper.Send("PRIVMSG '-Services- :BROADCAST tea in five minutes\r\n");
  // The two clients sit in different rooms, so each sees only its own room's notice and both rooms
  // are proven.
  EXPECT_NE(LineWith(member, "NOTICE %#Two :tea in five minutes"), "");
  EXPECT_NE(LineWith(oper, "NOTICE %#One :tea in five minutes"), "");

  ASSERT_EQ(::kill(daemon_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(daemon_, 5s), 0);
  // WaitExit has collected the process, so TearDown must not signal a pid the system may have
  // given away.
  daemon_ = -1;
  // Nothing signals Services here; it has to end by itself after the server.
  EXPECT_TRUE(WaitFor([&] { return ProcessesOf(folder_.File("_services")).empty(); }, 10s));
  for (const char* log : {"debug.log", "alerts.log", "stderr.log"}) {
    EXPECT_EQ(folder_.Read(log).find("hunter2"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tarvelon
