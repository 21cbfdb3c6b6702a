// tarvelon: the server with its desktop console. The engine runs on its own
// thread; the windows stay on the Qt thread. The program's folder is its
// data folder. The service starts when the operator presses Start Service.

#include <QApplication>
#include <clocale>

#include "console/engine_bridge.h"
#include "console/main_window.h"
#include "console/prompter.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_ALL, "");
  QApplication::setQuitOnLastWindowClosed(false);

  tarvelon::Prompter prompter;
  tarvelon::EngineBridge bridge(tarvelon::EngineConfig::ForProduct());
  tarvelon::MainWindow window(bridge, prompter);
  QObject::connect(&window, &tarvelon::MainWindow::finished, &app, &QApplication::quit);
  window.show();
  window.Start();
  return QApplication::exec();
}
