#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/load_options.h"

namespace bench {

// utime + stime of a process in seconds, from /proc/PID/stat; -1 when unknown.
double ProcessCpuSeconds(int pid);

// Of each thread of a process, by thread id, from /proc/PID/task/TID/schedstat
// (nanoseconds): the time it ran, and the time it was ready to run but waited
// for a core (other threads on the cores it may use). Empty when unknown.
struct ThreadTime {
  double ranSeconds = 0;
  double waitedSeconds = 0;
};
std::map<int, ThreadTime> ThreadTimes(int pid);

// VmRSS of a process in KiB, from /proc/PID/status; -1 when unknown.
long ProcessRssKb(int pid);

// The same summed over the server's processes (the nodes of a network);
// -1 when there are none or one is unknown.
double ProcessesCpuSeconds(const std::vector<int>& pids);
long ProcessesRssKb(const std::vector<int>& pids);

// Counts the system calls of the server's processes between Start and Stop
// with an attached `perf stat` or `strace -c -f`.
class SyscallCount {
 public:
  SyscallCount(SyscallCounter kind, std::vector<int> pids);
  ~SyscallCount();
  bool Start(std::string& error);
  // Total calls seen, or -1 when counting failed.
  long long Stop(std::string& error);

 private:
  SyscallCounter kind_;
  std::vector<int> pids_;
  int child_ = 0;
  std::string outputPath_;
};

}  // namespace bench
