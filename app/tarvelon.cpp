// tarvelon: the server with its desktop console. The engine runs on its own
// thread; the windows stay on the Qt thread. The program's folder is its
// data folder. The service starts when the operator presses Start Service.

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <string>

#include "app/folder_lock.h"

#include "console/engine_bridge.h"
#include "console/main_window.h"
#include "console/prompter.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_ALL, "");
  QApplication::setQuitOnLastWindowClosed(false);

  const tarvelon::EngineConfig config = tarvelon::EngineConfig::ForProduct();
  std::string reason;
  tarvelon::FolderLock lock = tarvelon::FolderLock::Take(config.dataFolder, reason);
  if (!lock.held()) {
    std::fprintf(stderr, "tarvelon: %s; not started.\n", reason.c_str());
    return 1;
  }
  tarvelon::Prompter prompter;
  tarvelon::EngineBridge bridge(config);
  tarvelon::MainWindow window(bridge, prompter);
  QObject::connect(&window, &tarvelon::MainWindow::finished, &app, &QApplication::quit);
  window.show();
  window.Start();
  return QApplication::exec();
}
