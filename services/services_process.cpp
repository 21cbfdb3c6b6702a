/*
 * Launches a program with posix_spawn and keeps its pid until waitpid has collected it. Start only
 * adds pids; they leave the list in Reap, which the owner has to call from time to time because
 * nothing here reacts to a child's end.
 */
#include "services/services_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tarvelon {

// Programs still running are neither stopped nor waited for here.
ServicesProcess::~ServicesProcess() { Reap(); }

bool ServicesProcess::Start(const std::string& program, std::string& error) {
  if (::access(program.c_str(), X_OK) != 0) {
    error = program + ": " + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  // The server's sockets and files stay with the server.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A spawned program inherits the blocked signals of its parent; the empty mask lets signals such
  // as SIGTERM reach it even if the server blocks them.
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::string argument = "/auto";
  char* argv[] = {const_cast<char*>(program.c_str()), argument.data(), nullptr};
  pid_t pid = 0;
  int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so strerror gets result and not errno.
  if (result != 0) {
    error = program + ": " + std::strerror(result);
    return false;
  }
  running_.push_back(pid);
  return true;
}

void ServicesProcess::Reap() {
  std::erase_if(running_, [](pid_t pid) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the child still runs, which keeps the pid. ECHILD means there is no
    // such child to wait for, so that pid is dropped too.
    return done == pid || (done < 0 && errno == ECHILD);
  });
}

}  // namespace tarvelon
