// tarvelond: the server without a window. Its folder is its data folder; it
// starts the service at once and stops cleanly on SIGINT or SIGTERM.

#include "core/asio.h"
#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/crash_flush.h"
#include "app/engine.h"
#include "app/folder_lock.h"
#include "app/offline_commands.h"
#include "core/version.h"

namespace {

class StderrObserver : public tarvelon::EngineObserver {
 public:
  explicit StderrObserver(asio::io_context& io) : io_(io) {}
  void OnAlert(const std::string& framedLine, const std::string&, bool) override {
    std::fprintf(stderr, "%s\n", framedLine.c_str());
  }
  void OnListening(const std::string& what, const std::string& where) override {
    std::fprintf(stderr, "tarvelond: %s on %s\n", what.c_str(), where.c_str());
  }
  void OnShutdownComplete() override { io_.stop(); }

 private:
  asio::io_context& io_;
};

void PrintUsage() {
  std::printf(
      "Usage: tarvelond [--help | --version]\n"
      "       tarvelond --list-categories\n"
      "       tarvelond --add-category ID NAME [--private]\n"
      "       tarvelond --remove-category ID\n"
      "       tarvelond --show-settings\n"
      "       tarvelond --check-config\n"
      "Runs the tarvelonServer directory server (TCP 6667) and chat server (TCP 6668)\n"
      "without a window. The folder of this program holds its settings, logs and\n"
      "motd.txt, unless the environment variable TARVELON_DATA names another folder.\n"
      "SIGINT or SIGTERM stops it and saves the settings; SIGHUP reads tarvelon.toml\n"
      "again and puts it in force.\n"
      "The other forms show or change the settings files of that folder and exit;\n"
      "use them while the server is stopped (a running server writes its own\n"
      "categories at exit). --add-category updates a category with the same ID\n"
      "(letter case ignored); a new one is public unless --private is given.\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (tarvelon::IsOfflineCommand(args)) {
    return tarvelon::RunOfflineCommand(args, tarvelon::EngineConfig::ForProduct().dataFolder,
                                       stdout, stderr);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", tarvelon::kProductName, tarvelon::VersionString);
      return 0;
    }
    std::fprintf(stderr, "tarvelond: unknown argument '%s'\n", argv[i]);
    PrintUsage();
    return 2;
  }
  std::setlocale(LC_ALL, "");

  tarvelon::EngineConfig config = tarvelon::EngineConfig::ForProduct();
  {
    // The engine reads the file again at its start and reports its faults then.
    std::vector<std::string> alerts;
    tarvelon::UseNodePorts(tarvelon::LoadExtendedSettings(config.dataFolder, alerts), config);
  }
  std::string reason;
  tarvelon::FolderLock lock = tarvelon::FolderLock::Take(config.dataFolder, reason);
  if (!lock.held()) {
    std::fprintf(stderr, "tarvelond: %s; not started.\n", reason.c_str());
    return 1;
  }
  // One thread runs it: a handler's post then queues without waking the
  // reactor (other threads' posts still do).
  asio::io_context io(1);
  StderrObserver observer(io);
  tarvelon::Engine engine(io, config, &observer);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (!ec) engine.server().Shutdown();
  });
  // SIGHUP reads tarvelon.toml again, as often as it comes.
  asio::signal_set reload(io, SIGHUP);
  std::function<void()> awaitReload = [&] {
    reload.async_wait([&](const asio::error_code& ec, int) {
      if (ec) return;
      engine.server().ReloadSettings();
      awaitReload();
    });
  };
  awaitReload();
  tarvelon::FlushTraceOnFatalSignal(engine.server().logs());
  engine.Start();
  engine.server().StartService();
  // A server that cannot listen ends with a failure (the reason is on
  // stderr already), so that a supervisor sees it and tries again.
  // The web and TLS listeners count alike: a server that runs without the
  // way in it was set up with would look started to its supervisor.
  const std::string& extraProblem = engine.connections().listenerProblem();
  const bool listening = engine.server().st.ServiceRunning && extraProblem.empty();
  if (!listening) {
    if (!extraProblem.empty()) std::fprintf(stderr, "tarvelond: %s\n", extraProblem.c_str());
    std::fprintf(stderr, "tarvelond: a listener could not be opened; stopping.\n");
    engine.server().Shutdown();
  }
  io.run();
  return listening ? 0 : 1;
}
