#pragma once

// Hosts on one Ethernet bridge, each a network namespace of its own with one
// address (10.201.0.N/24) and its loopback up. The bridge is in a namespace
// too, holding 10.201.0.254: the test's clients connect from there. Nothing
// of the machine's own network is touched, so the hosts may use the
// standard ports. Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN) and ip(8);
// where a namespace cannot be made, made() is false and why() says so.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tarvelon::testing {

class BridgedHosts {
 public:
  BridgedHosts();
  ~BridgedHosts();  // the processes started in the hosts first, then the namespaces
  BridgedHosts(const BridgedHosts&) = delete;
  BridgedHosts& operator=(const BridgedHosts&) = delete;

  bool made() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  // Host n (1 to 253) on the bridge; its address, or "" (why() says why).
  std::string AddHost(int n);
  static std::string Address(int n) { return "10.201.0." + std::to_string(n); }

  // Starts `argv` in host n's namespace with `env` added to the
  // environment, its standard error and output in `log`. Ended with SIGKILL
  // when the hosts go, unless Kill ended it before.
  pid_t Start(int n, const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& log);
  void Kill(pid_t pid);
  // Runs `argv` in host n's namespace to its end: true on exit status 0.
  bool Run(int n, const std::vector<std::string>& argv);
  // Runs `body` on a thread in the bridge's namespace; the sockets it makes
  // stay there.
  void OnBridge(const std::function<void()>& body);

 private:
  std::string Namespace(int n) const;
  void RemoveLeftovers();
  bool Ip(const std::vector<std::string>& args);
  pid_t Spawn(const std::string& ns, const std::vector<std::string>& argv,
              const std::vector<std::string>& env, const std::string& log);

  std::string prefix_;
  std::string why_;
  std::vector<std::string> namespaces_;
  std::vector<pid_t> pids_;
};

}  // namespace tarvelon::testing
