// The Services program as the server sees it: a copy of _services in a temp
// folder, talking to fake control and pipe listeners on free loopback ports.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "services_program/services_bot.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using tarvelon::testing::TempDir;

std::string BinDir() {
  const char* dir = std::getenv("TARVELON_BIN_DIR");
  return dir ? dir : "build/bin";
}

// One accepted link, read line by line with timeouts.
class Link {
 public:
  explicit Link(int fd) : fd_(fd) {}
  ~Link() {
    if (fd_ >= 0) ::close(fd_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // The next line with CR LF removed; nullopt on timeout or close.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (!Fill(deadline)) return std::nullopt;
    }
  }
  // The raw bytes of the next line, CR LF included.
  std::string ReadRaw(std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.find('\n') == std::string::npos && Fill(deadline)) {
    }
    size_t lf = buffer_.find('\n');
    if (lf == std::string::npos) return "";
    std::string raw = buffer_.substr(0, lf + 1);
    buffer_.erase(0, lf + 1);
    return raw;
  }
  bool WaitClosed(std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Fill(deadline)) buffer_.clear();
    return closed_;
  }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
  bool closed_ = false;
};

// A loopback socket bound to a free port; it refuses connections until Listen.
class FakeListener {
 public:
  FakeListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~FakeListener() { ::close(fd_); }
  uint16_t port() const { return port_; }
  void Listen() { ::listen(fd_, 4); }
  std::unique_ptr<Link> Accept(std::chrono::milliseconds timeout = 5s) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return nullptr;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? nullptr : std::make_unique<Link>(fd);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The exit status, or -1 when the process did not end in time (it is then killed).
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// Runs the program copy with `args`, standard input from `input`, standard
// error into stderr.log; returns the child's pid.
pid_t Spawn(const TempDir& folder, const std::vector<std::string>& args,
            const std::string& input = "") {
  int in[2];
  if (::pipe(in) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    int log = ::open(folder.File("stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(log, STDERR_FILENO);
    std::string program = folder.File("_services");
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  return pid;
}

int AddOperator(const TempDir& folder, const std::string& name, const std::string& level,
                const std::string& passwordInput) {
  return WaitExit(Spawn(folder, {"--add-operator", name, level}, passwordInput), 20s);
}

// What a client without operator rights reads last in the HELP answer.
constexpr const char* kLastHelpLine = "Operators log in with OPER <user> <password>.";

class ServicesProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(BinDir() + "/_services", folder_.File("_services"));
    ASSERT_EQ(AddOperator(folder_, "alice", "3", "alice-secret\n"), 0);
    ASSERT_EQ(AddOperator(folder_, "dora", "1", "dora-secret\n"), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      WaitExit(pid_, 5s);
    }
    EXPECT_EQ(folder_.Read("stderr.log").find("secret"), std::string::npos);
  }

  // Starts Services and accepts both of its links.
  void StartConnected() {
    control_listener_.Listen();
    pipe_listener_.Listen();
    Start();
    Accept();
  }
  void Start() {
    pid_ = Spawn(folder_, {"/auto", "--control-port", std::to_string(control_listener_.port()),
                           "--pipe-port", std::to_string(pipe_listener_.port())});
    ASSERT_GT(pid_, 0);
  }
  void Accept() {
    control_ = control_listener_.Accept();
    ASSERT_NE(control_, nullptr);
    pipe_ = pipe_listener_.Accept();
    ASSERT_NE(pipe_, nullptr);
    control_->Send("VER tarvelonServer 0.1.1.20031107[1732-6GMT]\r\n");
    // The test's accept can come before the program has seen its pipe
    // connect complete; an answered HELP shows the pipe is up on its side.
    ExpectNothingElseOnPipe();
  }
  // A PING answered proves that everything sent before it was handled and
  // that nothing else came back on the control link in between.
  void ExpectNothingElseOnControl() {
    control_->Send("PING\r\n");
    EXPECT_EQ(control_->ReadLine(), "PONG");
  }
  // As above for the pipe: a HELP from a stranger is answered by its first line.
  void ExpectNothingElseOnPipe() {
    pipe_->Send(":probe!p PRIVMSG '-Services- :HELP\r\n");
    EXPECT_EQ(pipe_->ReadLine(), "PRIVMSG probe :Services commands:");
    while (auto line = pipe_->ReadLine()) {
      if (line->find(kLastHelpLine) != std::string::npos) break;
    }
  }
  void GrantBob() {
    control_->Send("CONNECT C 1 bob!b1 127.0.0.1 0\r\n");
    control_->Send("OPER C bob alice alice-secret\r\n");
    ASSERT_EQ(control_->ReadLine(30s), "OPEROK C bob 'bob 3");
  }

  TempDir folder_;
  FakeListener control_listener_;
  FakeListener pipe_listener_;
  pid_t pid_ = -1;
  std::unique_ptr<Link> control_;
  std::unique_ptr<Link> pipe_;
};

TEST_F(ServicesProgram, AnswersPingWithPongAndEndsOnShutdown) {
  StartConnected();
  control_->Send("PING\r\n");
  EXPECT_EQ(control_->ReadRaw(), "PONG\r\n");
  control_->Send("SHUTDOWN\r\n");
  EXPECT_TRUE(control_->WaitClosed());
  EXPECT_TRUE(pipe_->WaitClosed());
  EXPECT_EQ(WaitExit(pid_, 5s), 0);
  pid_ = -1;
}

TEST_F(ServicesProgram, GrantsOperatorsWithValidCredentials) {
  StartConnected();
  control_->Send("CONNECT C 1 bob!b1 127.0.0.1 0\r\n");
  control_->Send("OPER C bob alice alice-secret\r\n");
  EXPECT_EQ(control_->ReadRaw(10s), "OPEROK C bob 'bob 3\r\n");
  // Directory clients are not tracked; their nickname is taken as sent.
  control_->Send("OPER D Dan dora dora-secret\r\n");
  EXPECT_EQ(control_->ReadRaw(10s), "OPEROK D Dan 'Dan 1\r\n");
  // A staff nickname that a known client already holds is not handed out twice.
  control_->Send("CONNECT C 2 carl!c2 127.0.0.1 3\r\n");
  control_->Send("CONNECT C 3 'carl!c3 127.0.0.1 3\r\n");
  control_->Send("OPER C carl dora dora-secret\r\n");
  EXPECT_EQ(control_->ReadLine(30s), "OPEROK C carl 'carl1 1");
}

TEST_F(ServicesProgram, RefusesWrongCredentialsWithoutRepeatingThem) {
  StartConnected();
  control_->Send("CONNECT C 1 bob!b1 127.0.0.1 0\r\n");
  struct Case {
    std::string oper;
    bool chatReply;
  } cases[] = {
      {"OPER C bob alice wrong-secret\r\n", true},
      {"OPER C bob nobody alice-secret\r\n", true},
      {"OPER C bob alice\r\n", false},  // too few fields: not an OPER at all
      {"OPER D dan alice wrong-secret\r\n", false},
      {"OPER D dan dora alice-secret\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oper);
    control_->Send(c.oper);
    ExpectNothingElseOnControl();
    if (c.chatReply) {
      EXPECT_EQ(pipe_->ReadRaw(), "PRIVMSG bob :Your operator credentials were refused.\r\n");
    }
    ExpectNothingElseOnPipe();
  }
}

TEST_F(ServicesProgram, HelpAnswersInTheWayItWasAsked) {
  StartConnected();
  pipe_->Send(":eve!e1 PRIVMSG '-Services- :help\r\n");
  std::vector<std::string> lines;
  while (auto line = pipe_->ReadLine()) {
    lines.push_back(*line);
    if (line->find(kLastHelpLine) != std::string::npos) break;
  }
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "PRIVMSG eve :Services commands:");
  std::string all;
  for (const std::string& l : lines) {
    EXPECT_TRUE(l.starts_with("PRIVMSG eve :")) << l;
    all += l + "\n";
  }
  for (const char* command : {"HELP", "BROADCAST <text>", "SAY <room> <text>", "FNICK "}) {
    EXPECT_NE(all.find(command), std::string::npos) << command;
  }

  pipe_->Send(":eve!e1 WHISPER %#Lobby '-Services- :HELP\r\n");
  EXPECT_EQ(pipe_->ReadRaw(), "WHISPER %#Lobby eve :Services commands:\r\n");
}

TEST_F(ServicesProgram, OperatorCommandsWorkOnlyForGrantedClients) {
  StartConnected();
  GrantBob();
  control_->Send("CONNECT C 2 eve!e1 127.0.0.1 0\r\n");
  ExpectNothingElseOnControl();  // the CONNECT is handled before the pipe lines

  pipe_->Send(":eve!e1 PRIVMSG '-Services- :BROADCAST hello all\r\n");
  EXPECT_EQ(pipe_->ReadLine(),
            "PRIVMSG eve :Permission denied: only Services operators may use BROADCAST.");
  // Taking an operator's nickname is not enough: the ident must match too.
  pipe_->Send(":'bob!e1 WHISPER #a '-Services- :SAY #a hi\r\n");
  EXPECT_EQ(pipe_->ReadLine(),
            "WHISPER #a 'bob :Permission denied: only Services operators may use SAY.");
  ExpectNothingElseOnControl();

  pipe_->Send(":'bob!b1 PRIVMSG '-Services- :BROADCAST hello all :)\r\n");
  EXPECT_EQ(control_->ReadRaw(), "BROADCAST C :hello all :)\r\n");
  EXPECT_EQ(pipe_->ReadLine(), "PRIVMSG 'bob :Broadcast sent.");

  pipe_->Send(":'bob!b1 WHISPER %#Lobby '-Services- :SAY %#Lobby good day\r\n");
  EXPECT_EQ(pipe_->ReadRaw(), "PRIVMSG %#Lobby :good day\r\n");
  EXPECT_EQ(pipe_->ReadLine(), "WHISPER %#Lobby 'bob :Said in %#Lobby.");
  // The server's 401 for the room reaches the operator who asked.
  pipe_->Send(":'bob!b1 PRIVMSG '-Services- :SAY #nowhere hi\r\n");
  EXPECT_EQ(pipe_->ReadLine(), "PRIVMSG #nowhere :hi");
  EXPECT_EQ(pipe_->ReadLine(), "PRIVMSG 'bob :Said in #nowhere.");
  pipe_->Send(":srv 401 '-Services- #nowhere :No such nick/channel\r\n");
  EXPECT_EQ(pipe_->ReadLine(), "PRIVMSG 'bob :There is no room #nowhere.");

  pipe_->Send(":'bob!b1 PRIVMSG '-Services- :FNICK EVE evelyn\r\n");
  EXPECT_EQ(pipe_->ReadRaw(), "FNICK eve evelyn\r\n");
  EXPECT_EQ(pipe_->ReadLine(), "PRIVMSG 'bob :eve is now known as evelyn.");
  // The roster follows the rename: the old name is free, the new one taken.
  pipe_->Send(":'bob!b1 PRIVMSG '-Services- :FNICK eve eve2\r\n");
  EXPECT_EQ(pipe_->ReadLine(), "PRIVMSG 'bob :No such user eve.");
  control_->Send("CONNECT C 3 zed!z3 127.0.0.1 0\r\n");
  ExpectNothingElseOnControl();
  struct Refusal {
    std::string command;
    std::string reply;
  } refusals[] = {
      {"FNICK zed Evelyn", "The nickname Evelyn is already in use."},
      {"FNICK zed 'staff", "The nickname 'staff is not acceptable."},
      {"FNICK zed", "Usage: FNICK <nickname> <new nickname>"},
      {"SAY lobby hi", "Usage: SAY <room> <text>"},
      {"BROADCAST", "Usage: BROADCAST <text>"},
      {"JUMP", "Unknown command JUMP. Send HELP for the list of commands."},
  };
  for (const Refusal& r : refusals) {
    pipe_->Send(":'bob!b1 PRIVMSG '-Services- :" + r.command + "\r\n");
    EXPECT_EQ(pipe_->ReadLine(), "PRIVMSG 'bob :" + r.reply) << r.command;
  }
  ExpectNothingElseOnControl();
}

TEST_F(ServicesProgram, OperatorRightsEndWithTheConnection) {
  StartConnected();
  GrantBob();
  // The server may have extended the staff nickname with a number.
  pipe_->Send(":'bob57!b1 PRIVMSG '-Services- :BROADCAST one\r\n");
  EXPECT_EQ(control_->ReadLine(), "BROADCAST C :one");
  EXPECT_EQ(pipe_->ReadLine(), "PRIVMSG 'bob57 :Broadcast sent.");

  // An MSN client's own NICK is reported as a new CONNECT C of the same connection.
  control_->Send("CONNECT C 1 robert!b1 127.0.0.1 0\r\n");
  ExpectNothingElseOnControl();
  pipe_->Send(":robert!b1 PRIVMSG '-Services- :BROADCAST two\r\n");
  EXPECT_EQ(control_->ReadLine(), "BROADCAST C :two");
  EXPECT_EQ(pipe_->ReadLine(), "PRIVMSG robert :Broadcast sent.");

  // A new client on the reused slot inherits nothing, with or without a
  // DISCONNECT C before it (stopping the service clears slots silently).
  const char* reuses[][2] = {
      {"CONNECT C 1 mallory!m9 127.0.0.1 0\r\n", ":mallory!m9"},
      {"DISCONNECT C 1 mallory!m9 127.0.0.1 0\r\nCONNECT C 1 robert!b1 127.0.0.1 0\r\n",
       ":robert!b1"},
  };
  GrantBob();
  for (auto [notices, sender] : reuses) {
    control_->Send(notices);
    ExpectNothingElseOnControl();
    pipe_->Send(std::string(sender) + " PRIVMSG '-Services- :BROADCAST three\r\n");
    std::string nick = std::string(sender).substr(1, std::string(sender).find('!') - 1);
    EXPECT_EQ(pipe_->ReadLine(), "PRIVMSG " + nick +
                                     " :Permission denied: only Services operators may use "
                                     "BROADCAST.");
  }
  ExpectNothingElseOnControl();
}

TEST_F(ServicesProgram, RetriesUntilTheServerListensAndReconnectsAfterALoss) {
  Start();  // both ports refuse connections for a while
  std::this_thread::sleep_for(700ms);
  control_listener_.Listen();
  pipe_listener_.Listen();
  Accept();
  ExpectNothingElseOnControl();
  GrantBob();

  // Dropping only the pipe makes Services rebuild both links.
  pipe_.reset();
  EXPECT_TRUE(control_->WaitClosed());
  Accept();
  ExpectNothingElseOnControl();
  // What it knew of the clients went with the old links.
  pipe_->Send(":'bob!b1 PRIVMSG '-Services- :BROADCAST again\r\n");
  EXPECT_EQ(pipe_->ReadLine(),
            "PRIVMSG 'bob :Permission denied: only Services operators may use BROADCAST.");
}

TEST_F(ServicesProgram, EndsWhenTheServerProcessHasGone) {
  control_listener_.Listen();
  pipe_listener_.Listen();
  // An intermediate parent starts Services, reports its pid, and exits once
  // the test has seen Services answer (however slow the machine is).
  int report[2], go[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t parent = ::fork();
  if (parent == 0) {
    Start();
    (void)!::write(report[1], &pid_, sizeof pid_);
    char byte;
    (void)!::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(go[0]);
  pid_t services = -1;
  ASSERT_EQ(::read(report[0], &services, sizeof services), static_cast<ssize_t>(sizeof services));
  ::close(report[0]);
  Accept();
  ExpectNothingElseOnControl();
  (void)!::write(go[1], "x", 1);
  ::close(go[1]);
  EXPECT_EQ(WaitExit(parent, 5s), 0);
  EXPECT_TRUE(control_->WaitClosed(5s));
  // In case it lingers (it is no longer our child): only if the pid is still ours.
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(services) + "/exe", error);
  if (!error && exe == folder_.File("_services")) ::kill(services, SIGKILL);
}

TEST(ServicesOperatorsFile, HoldsOnlyHashesWithMode0600) {
  TempDir folder;
  std::filesystem::copy_file(BinDir() + "/_services", folder.File("_services"));
  // An older file that others could read is tightened when it is rewritten.
  folder.Write("operators.txt", "# operators\n");
  ::chmod(folder.File("operators.txt").c_str(), 0644);

  ASSERT_EQ(AddOperator(folder, "alice", "2", "first-pass\n"), 0);
  ASSERT_EQ(AddOperator(folder, "bert", "0", "bert-pass\r\n"), 0);
  ASSERT_EQ(AddOperator(folder, "alice", "3", "second-pass\n"), 0);  // replaces alice

  struct stat info {};
  ASSERT_EQ(::stat(folder.File("operators.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string contents = folder.Read("operators.txt");
  EXPECT_EQ(contents.find("pass"), std::string::npos);
  std::istringstream lines(contents);
  std::string line;
  std::vector<std::string> accounts;
  while (std::getline(lines, line)) {
    if (line.starts_with("#")) continue;
    std::istringstream fields(line);
    std::string name, level, hash;
    fields >> name >> level >> hash;
    EXPECT_TRUE(hash.starts_with("$argon2id$")) << line;
    accounts.push_back(name + " " + level);
  }
  EXPECT_EQ(accounts, (std::vector<std::string>{"bert 0", "alice 3"}));
  EXPECT_EQ(folder.Read("stderr.log").find("pass"), std::string::npos);

  // Refused input leaves the file as it was.
  for (std::vector<std::string> args : {std::vector<std::string>{"--add-operator", "x", "4"},
                                        {"--add-operator", "two words", "1"},
                                        {"--add-operator", "carol", "1"}}) {
    EXPECT_NE(WaitExit(Spawn(folder, args, args[1] == "carol" ? "\n" : "pw\n"), 20s), 0);
  }
  EXPECT_EQ(folder.Read("operators.txt"), contents);
}

// The limits of OPER attempts, in the program's own message handling with a
// clock the test moves; Argon2id checks are counted by the accounts.
class OperAttemptLimits : public ::testing::Test {
 protected:
  OperAttemptLimits() {
    services::OperatorAccounts accounts(folder_.File("operators.txt"));
    std::string error;
    EXPECT_TRUE(accounts.Store("alice", 3, "alice-secret", error)) << error;
    bot_ = std::make_unique<services::ServicesBot>(
        accounts, [this](std::string m) { control.push_back(m); },
        [this](std::string m) { pipe.push_back(m); }, [] {},
        services::OperAttempts({3, 20}, [this] { return nowMs; }));
  }
  size_t Checks() const { return bot_->accounts().passwordChecks(); }
  void Oper(const std::string& line) { bot_->HandleControlLine(line); }

  TempDir folder_;
  std::unique_ptr<services::ServicesBot> bot_;
  std::vector<std::string> control, pipe;
  int64_t nowMs = 1'000'000;
};

TEST_F(OperAttemptLimits, TheFourthFailureWithinAMinuteIsRefusedWithoutAPasswordCheck) {
  Oper("OPER C bob alice wrong-1");
  Oper("OPER C bob nobody wrong-2");  // an unknown user costs a check as well
  Oper("OPER C bob alice wrong-3");
  EXPECT_EQ(Checks(), 3u);
  nowMs += 59'000;
  Oper("OPER C bob alice alice-secret");  // even the right password
  EXPECT_EQ(Checks(), 3u);
  EXPECT_TRUE(control.empty());
  ASSERT_EQ(pipe.size(), 4u);
  EXPECT_EQ(pipe[3], pipe[0]);  // the same refusal: nothing is revealed

  Oper("OPER C carl alice alice-secret");  // another client is not held back
  EXPECT_EQ(Checks(), 4u);
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0], "OPEROK C carl 'carl 3\r\n");

  nowMs += 2'000;  // a minute after the first failures
  Oper("OPER C bob alice alice-secret");
  EXPECT_EQ(Checks(), 5u);
  EXPECT_EQ(control.back(), "OPEROK C bob 'bob 3\r\n");
}

TEST_F(OperAttemptLimits, TwentyFailuresAMinuteInAllHoldBackEveryClient) {
  for (int i = 0; i < 25; ++i) Oper("OPER D guesser" + std::to_string(i) + " alice wrong");
  EXPECT_EQ(Checks(), 20u);
  Oper("OPER D dan alice alice-secret");
  EXPECT_EQ(Checks(), 20u);
  EXPECT_TRUE(control.empty());
  nowMs += 60'001;
  Oper("OPER D dan alice alice-secret");
  EXPECT_EQ(Checks(), 21u);
  EXPECT_EQ(control, (std::vector<std::string>{"OPEROK D dan 'dan 3\r\n"}));
}

TEST(OperLimitsFile, ReadsTheTwoKeysOfTheServersSettings) {
  TempDir folder;
  EXPECT_EQ(services::ReadOperLimits(folder.path()).perClient, 3);  // no file: defaults
  folder.Write("tarvelon.toml", "oper_failures_per_client = 5\noper_failures_total = 0\n"
                                "flood_rate = 1.5\n");
  services::OperLimits limits = services::ReadOperLimits(folder.path());
  EXPECT_EQ(limits.perClient, 5);
  EXPECT_EQ(limits.total, 0);
  folder.Write("tarvelon.toml", "oper_failures_per_client = -1\n[broken");
  EXPECT_EQ(services::ReadOperLimits(folder.path()).perClient, 3);
}

}  // namespace
