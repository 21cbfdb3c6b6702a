// The engine on free loopback ports with one public category (GN, General),
// for trying real clients by hand: prints the two ports and the data folder,
// then serves until its standard input closes (Ctrl+D) or it gets SIGTERM.
// The folder, with debug.log and alerts.log, is removed at the end.
// --strict-dialect serves the IRCX dialect without the plain-client commands.
// --web-port N also opens the web page on 127.0.0.1:N (0: a free port, also
// printed) and serves until a signal, whatever standard input does: a test
// kills it and starts it again on the same web port.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "net/gateway.h"
#include "tests/support/test_support.h"

int main(int argc, char** argv) {
  bool strict = false;
  int webPort = -1;  // no web listener
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--strict-dialect") strict = true;
    if (arg == "--web-port" && i + 1 < argc) webPort = std::atoi(argv[++i]);
  }
  using tarvelon::EngineConfig;
  using tarvelon::testing::LiveEngine;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // the engine thread inherits it

  LiveEngine engine({}, [webPort](EngineConfig& config) {
    if (webPort < 0) return;
    if (webPort == 0) {
      config.extraListeners = EngineConfig::ExtraListeners::AnyFreePort;
      return;
    }
    config.extraListeners = EngineConfig::ExtraListeners::FromSettings;
    std::ofstream(config.dataFolder + "/tarvelon.toml", std::ios::app)
        << "web_port = " << webPort << "\nweb_bind = \"127.0.0.1\"\n";
  });
  engine.Call([&] {
    tarvelon::CategoryRecord& category = engine.server().st.Categories[1];
    category.CatID = "GN";
    category.Name = "General";
    category.IsPublic = true;
    tarvelon::ExtendedSettings settings = engine.server().extended();
    settings.strictDialect = strict;
    engine.server().SetExtendedSettings(settings);
  });
  std::cout << "directory port " << engine.dirPort() << "\nchat port " << engine.chatPort()
            << "\ndata folder " << engine.dir().path() << "\n";
  if (webPort >= 0) {
    std::cout << "web port " << engine.Call([&] { return engine.engine().gateway().WebPort(); })
              << "\n";
  }
  std::cout << std::flush;

  // A reader thread turns the end of standard input into a stop signal (by
  // hand; a test's server waits for its signal).
  std::thread stdin_watch([webPort] {
    if (webPort >= 0) return;
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  });
  stdin_watch.detach();
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  return 0;
}
