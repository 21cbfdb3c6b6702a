#pragma once

#include <cstdint>
#include <string>

#include "bench/load_options.h"

namespace bench {

// utime + stime of a process in seconds, from /proc/PID/stat; -1 when unknown.
double ProcessCpuSeconds(int pid);

// VmRSS of a process in KiB, from /proc/PID/status; -1 when unknown.
long ProcessRssKb(int pid);

// Counts the system calls of a process between Start and Stop with an
// attached `perf stat` or `strace -c -f`.
class SyscallCount {
 public:
  SyscallCount(SyscallCounter kind, int pid);
  ~SyscallCount();
  bool Start(std::string& error);
  // Total calls seen, or -1 when counting failed.
  long long Stop(std::string& error);

 private:
  SyscallCounter kind_;
  int pid_;
  int child_ = 0;
  std::string outputPath_;
};

}  // namespace bench
