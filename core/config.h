#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarvelon {

// Where the engine keeps its files and which ports it uses. The programs use
// the defaults; tests pass a temporary folder and port 0 (any free port).
struct EngineConfig {
  std::string dataFolder;            // settings, logs, motd.txt, _services
  uint16_t directoryPort = 6667;
  uint16_t chatPort = 6668;
  uint16_t servicesPort = 1665;      // control link, loopback only
  uint16_t pipePort = 1666;          // data pipe, loopback only
  std::string ipLookupHost;          // empty: the built-in public service
  uint16_t ipLookupPort = 80;
  std::string servicesProgram;       // empty: dataFolder + "/_services"
  bool startServicesProgram = true;  // tests that act as Services turn this off
  bool reverseLookup = true;         // $$HOSTNAME$$; off where clients are not 127.0.0.1
  // Asks for the host name of an address, blocking ("" when none); empty:
  // the system's resolver. Tests give their own, so that none asks DNS.
  std::function<std::string(const std::string& address)> resolveHostName;
  bool ipLookup = true;              // the IP update engine at start-up
  // With output workers, a pass writing to fewer connections than this
  // writes them on the engine thread (waking workers costs more than it
  // saves); tests set 1 so that every write goes through the workers.
  size_t spreadWritesFrom = 16;
  // The web and TLS listeners: on the ports of tarvelon.toml, or (tests) on
  // free loopback ports, or not at all.
  enum class ExtraListeners { FromSettings, AnyFreePort, Off };
  ExtraListeners extraListeners = ExtraListeners::FromSettings;

  // The defaults of the shipped programs: the folder of the running
  // executable holds the programs, and is the data folder unless
  // TARVELON_DATA names another (core/data_folder.h).
  static EngineConfig ForProduct();
};

struct ExtendedSettings;
// On a network (its `network` key set) the ports that tarvelon.toml names
// replace the standard ones, so that several nodes share a machine; a
// standalone server keeps them.
void UseNodePorts(const ExtendedSettings& settings, EngineConfig& config);

// The folder that holds the running executable (from /proc/self/exe).
std::string ExecutableFolder();

}  // namespace tarvelon
