// The engine on free loopback ports with one public category (GN, General),
// for trying real clients by hand: prints the two ports and the data folder,
// then serves until its standard input closes (Ctrl+D) or it gets SIGTERM.
// The folder, with debug.log and alerts.log, is removed at the end.
// --strict-dialect serves the IRCX dialect without the plain-client commands.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/test_support.h"

int main(int argc, char** argv) {
  const bool strict = argc > 1 && std::string(argv[1]) == "--strict-dialect";
  using tarvelon::testing::LiveEngine;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // the engine thread inherits it

  LiveEngine engine;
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
            << "\ndata folder " << engine.dir().path() << "\n"
            << std::flush;

  // A reader thread turns the end of standard input into a stop signal.
  std::thread stdin_watch([] {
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
