#include "tests/cluster/bridged_hosts.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "tests/support/programs.h"

namespace tarvelon::testing {

namespace {

constexpr const char* kIp = "/usr/sbin/ip";

// Enters a named network namespace (/run/netns/NAME) on the calling thread.
bool EnterNamespace(const std::string& ns) {
  const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return entered;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

BridgedHosts::BridgedHosts() {
  // Names of this process only: several test runs may make hosts at once.
  static std::atomic<int> made{0};
  prefix_ = "tvl" + std::to_string(::getpid()) + "-" + std::to_string(made++);
  if (::geteuid() != 0) {
    why_ = "network namespaces need root";
    return;
  }
  if (::access(kIp, X_OK) != 0) {
    why_ = std::string(kIp) + " is not installed";
    return;
  }
  RemoveLeftovers();
  const std::string bridge = Namespace(0);
  if (!Ip({"netns", "add", bridge})) {
    why_ = "ip netns add failed: no network namespaces here";
    return;
  }
  namespaces_.push_back(bridge);
  if (!Ip({"-n", bridge, "link", "add", "br0", "type", "bridge"}) ||
      !Ip({"-n", bridge, "addr", "add", Address(254) + "/24", "dev", "br0"}) ||
      !Ip({"-n", bridge, "link", "set", "br0", "up"}) ||
      !Ip({"-n", bridge, "link", "set", "lo", "up"})) {
    why_ = "the bridge cannot be made in its namespace";
  }
}

BridgedHosts::~BridgedHosts() {
  for (pid_t pid : std::vector<pid_t>(pids_)) Kill(pid);
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) Ip({"netns", "del", *it});
}

void BridgedHosts::RemoveLeftovers() {
  // tvl<pid>-...: the hosts of a test process that was killed before its
  // destructor ran.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("tvl")) continue;
    const long pid = std::strtol(name.c_str() + 3, nullptr, 10);
    if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      Ip({"netns", "del", name});
    }
  }
}

std::string BridgedHosts::Namespace(int n) const {
  return prefix_ + (n == 0 ? std::string("-bridge") : "-h" + std::to_string(n));
}

std::string BridgedHosts::AddHost(int n) {
  if (!made()) return "";
  const std::string ns = Namespace(n);
  const std::string bridge = Namespace(0);
  const std::string port = "v" + std::to_string(n);
  if (!Ip({"netns", "add", ns})) {
    why_ = "ip netns add " + ns + " failed";
    return "";
  }
  namespaces_.push_back(ns);
  if (!Ip({"-n", bridge, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns",
           ns}) ||
      !Ip({"-n", bridge, "link", "set", port, "master", "br0", "up"}) ||
      !Ip({"-n", ns, "addr", "add", Address(n) + "/24", "dev", "eth0"}) ||
      !Ip({"-n", ns, "link", "set", "eth0", "up"}) ||
      !Ip({"-n", ns, "link", "set", "lo", "up"})) {
    why_ = "host " + std::to_string(n) + " cannot be put on the bridge";
    return "";
  }
  return Address(n);
}

bool BridgedHosts::Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kIp};
  argv.insert(argv.end(), args.begin(), args.end());
  return WaitStatus(Spawn("", argv, {}, "/dev/null")) == 0;
}

pid_t BridgedHosts::Spawn(const std::string& ns, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, const std::string& log) {
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  std::vector<std::string> settings = env;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    DieWithTest(parent);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (!ns.empty() && !EnterNamespace(ns)) ::_exit(126);
    for (std::string& setting : settings) ::putenv(setting.data());
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

pid_t BridgedHosts::Start(int n, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, const std::string& log) {
  const pid_t pid = Spawn(Namespace(n), argv, env, log);
  if (pid > 0) pids_.push_back(pid);
  return pid;
}

void BridgedHosts::Kill(pid_t pid) {
  auto it = std::find(pids_.begin(), pids_.end(), pid);
  if (it == pids_.end()) return;
  pids_.erase(it);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool BridgedHosts::Run(int n, const std::vector<std::string>& argv) {
  return WaitStatus(Spawn(Namespace(n), argv, {}, "/dev/null")) == 0;
}

void BridgedHosts::OnBridge(const std::function<void()>& body) {
  std::thread([&] {
    if (EnterNamespace(Namespace(0))) body();
  }).join();
}

}  // namespace tarvelon::testing
