/*
 * Reads CPU time, thread times and resident memory from Linux's /proc, and counts system calls by
 * running perf or strace as a child process. The per-process readers give -1 for an unknown
 * figure, and the summing functions pass that on so that a partial sum is not taken for a total.
 * For SyscallCount, Start launches the tool and Stop interrupts it, waits for it and reads its
 * report from a temporary file; child_ and outputPath_ link the two calls.
 */
#include "bench/proc_stats.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

double ProcessCpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');  // the command name may hold spaces
  // A process that does not exist yields empty text, which ends here as unknown.
  if (paren == std::string::npos) return -1;
  // Skips the parenthesis and the space after it: "42 (a b) S 1" leaves "S 1", so the first word
  // read is field 3.
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
  }
  // Both counts are in clock ticks; at 100 ticks a second, 1234 ticks are 12.34 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::map<int, ThreadTime> ThreadTimes(int pid) {
  std::map<int, ThreadTime> threads;
  std::error_code ec;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  // With the error_code a missing process gives an empty loop, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(tasks + "/" + name + "/schedstat");
    unsigned long long ran = 0, waited = 0;
    // A thread that ended after the listing fails this read and is left out.
    if (in >> ran >> waited) threads[std::stoi(name)] = {ran / 1e9, waited / 1e9};
  }
  return threads;
}

long ProcessRssKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // stol skips the blanks after the colon and stops before the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

namespace {

// figure(pid) summed over the processes; -1 when there are none or one is unknown.
template <typename T>
T SumOver(const std::vector<int>& pids, T (*figure)(int)) {
  if (pids.empty()) return -1;
  T sum = 0;
  for (int pid : pids) {
    T value = figure(pid);
    if (value < 0) return -1;
    sum += value;
  }
  return sum;
}

}  // namespace

double ProcessesCpuSeconds(const std::vector<int>& pids) { return SumOver(pids, ProcessCpuSeconds); }

long ProcessesRssKb(const std::vector<int>& pids) { return SumOver(pids, ProcessRssKb); }

SyscallCount::SyscallCount(SyscallCounter kind, std::vector<int> pids)
    : kind_(kind), pids_(std::move(pids)) {}

// Acts only when Stop has not run; waitpid keeps the killed child from staying a zombie.
SyscallCount::~SyscallCount() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
}

bool SyscallCount::Start(std::string& error) {
  // Nothing to count is a success: child_ stays 0, and Stop then returns -1 without setting an
  // error.
  if (kind_ == SyscallCounter::None || pids_.empty()) return true;
  char path[] = "/tmp/tarvelon_load_sys_XXXXXX";
  // mkstemp writes the final name into `path`, hence the array. The descriptor is not needed,
  // since the tool opens the file by name.
  int fd = mkstemp(path);
  if (fd < 0) {
    error = "no temporary file for the system call count";
    return false;
  }
  close(fd);
  outputPath_ = path;
  std::vector<std::string> args;
  if (kind_ == SyscallCounter::Perf) {
    std::string list;
    for (int pid : pids_) {
      if (!list.empty()) list += ',';
      list += std::to_string(pid);
    }
    // With "-x ," perf writes comma-separated fields, the count first, as Stop expects.
    args = {"perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter", "-o", outputPath_,
            "-p", list};
  } else {
    args = {"strace", "-c", "-f", "-q", "-o", outputPath_};
    for (int pid : pids_) args.insert(args.end(), {"-p", std::to_string(pid)});
  }
  child_ = fork();
  if (child_ < 0) {
    error = "fork failed";
    return false;
  }
  if (child_ == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if the tool could not be run. _exit leaves the parent's copied buffers and exit
    // handlers alone; Stop then finds no total.
    _exit(127);
  }
  // Give the counter time to attach before the measured phase begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return true;
}

long long SyscallCount::Stop(std::string& error) {
  if (child_ <= 0) return -1;
  // SIGINT lets the tool detach and write its summary, which SIGKILL would prevent. The wait that
  // follows ensures the file is complete before it is read.
  kill(child_, SIGINT);
  int status = 0;
  waitpid(child_, &status, 0);
  // Keeps the destructor from signalling a process id that is no longer ours.
  child_ = 0;
  std::ifstream in(outputPath_);
  std::string line;
  long long total = -1;
  while (std::getline(in, line)) {
    if (kind_ == SyscallCounter::Perf) {
      if (line.find("raw_syscalls:sys_enter") != std::string::npos) {
        // perf may print words such as "<not counted>" in place of a number; stoll throws and the
        // total stays -1.
        try { total = std::stoll(line.substr(0, line.find(','))); } catch (...) {}
      }
    } else {
      // In "100.00 0.5 3 1234 total" the calls are word 3, and an errors column would come after
      // it.
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      // "100.00  seconds  usecs/call  calls  [errors]  total"
      if (w.size() >= 5 && w.back() == "total") total = std::stoll(w[3]);
    }
  }
  std::remove(outputPath_.c_str());
  if (total < 0) error = "the system call counter gave no total";
  return total;
}

}  // namespace bench
