#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvelon {

// Starts the Services program without waiting for it, and collects the
// exit status of the ones that have ended so none is left as a zombie.
class ServicesProcess {
 public:
  ServicesProcess() = default;
  ~ServicesProcess();
  ServicesProcess(const ServicesProcess&) = delete;
  ServicesProcess& operator=(const ServicesProcess&) = delete;

  // Runs `program` with the argument "/auto". False with `error` when the
  // file is missing or cannot be run.
  bool Start(const std::string& program, std::string& error);
  // Collects the programs that have ended (never blocks).
  void Reap();
  // The programs started and not yet ended.
  const std::vector<pid_t>& running() const { return running_; }

 private:
  std::vector<pid_t> running_;
};

}  // namespace tarvelon
