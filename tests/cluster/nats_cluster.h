#pragma once

// NATS servers for the network tests, each on free loopback ports with its
// files in a temporary folder.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/test_support.h"

namespace tarvelon::testing {

inline uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// nats-server processes (three unless told) in one cluster with JetStream;
// one alone is no cluster.
class NatsCluster {
 public:
  explicit NatsCluster(int servers = 3) {
    for (int i = 0; i < servers; ++i) {
      clientPorts_.push_back(FreePort());
      routePorts_.push_back(FreePort());
    }
    for (int i = 0; i < servers; ++i) Start(i);
  }
  ~NatsCluster() {
    for (pid_t pid : pids_) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  std::string Urls() const {
    std::string urls;
    for (uint16_t port : clientPorts_) {
      urls += (urls.empty() ? "" : ",") + std::string("nats://127.0.0.1:") + std::to_string(port);
    }
    return urls;
  }
  // A stopped server keeps its connections open and answers nothing, as
  // one whose packets a partition drops.
  void Pause(int i, bool paused) { ::kill(pids_[i], paused ? SIGSTOP : SIGCONT); }
  void Kill(int i) {
    ::kill(pids_[i], SIGKILL);
    ::waitpid(pids_[i], nullptr, 0);
    pids_[i] = 0;
  }

 private:
  void Start(int i) {
    std::string routes;
    for (size_t j = 0; j < routePorts_.size(); ++j) {
      if (j == static_cast<size_t>(i)) continue;
      routes += (routes.empty() ? "" : ", ") + std::string("nats-route://127.0.0.1:") +
                std::to_string(routePorts_[j]);
    }
    std::string name = "n" + std::to_string(i);
    dir_.Write(name + ".conf",
               "server_name: " + name + "\nlisten: 127.0.0.1:" + std::to_string(clientPorts_[i]) +
                   "\njetstream { store_dir: \"" + dir_.File(name) +
                   "\" }\n" +
                   (routePorts_.size() == 1
                        ? std::string()
                        : "cluster { name: tarvelon_test\n listen: 127.0.0.1:" +
                              std::to_string(routePorts_[i]) + "\n routes: [" + routes + "] }\n"));
    std::string conf = dir_.File(name + ".conf");
    std::string log = dir_.File(name + ".log");
    std::vector<char*> argv = {const_cast<char*>("nats-server"), const_cast<char*>("-c"),
                               conf.data(), const_cast<char*>("-l"), log.data(), nullptr};
    // Its output is its log file; stdout and stderr stay off ctest's pipe.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      DieWithTest(parent);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    pids_.push_back(pid);
  }

  TempDir dir_;
  std::vector<uint16_t> clientPorts_;
  std::vector<uint16_t> routePorts_;
  std::vector<pid_t> pids_;
};

}  // namespace tarvelon::testing
