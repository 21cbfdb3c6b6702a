#pragma once

// A console on a real engine thread for the QtTest cases: a temporary data
// folder, an engine on free loopback ports, a prompter that records notices
// and answers the Yes/No questions from a script, and the main window.

#include <QApplication>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/engine_bridge.h"
#include "console/main_window.h"
#include "console/prompter.h"
#include "tests/support/test_support.h"

namespace tarvelon::testing {

class RecordingPrompter : public Prompter {
 public:
  void Inform(QWidget*, const QString& title, const QString& text) override {
    titles << title;
    notices << text;
  }
  bool AskYesNo(QWidget*, const QString&, const QString& text) override {
    questions << text;
    return answers.isEmpty() ? false : answers.takeFirst();
  }
  QStringList titles, notices, questions;
  QList<bool> answers;
};

struct ConsoleSetup {
  bool writeSettings = true;
  std::function<void(ServerOptions&)> options;
  std::function<void(EngineConfig&)> config;
  IpLookup::Resolver resolver;

  static ConsoleSetup Options(std::function<void(ServerOptions&)> f) {
    ConsoleSetup setup;
    setup.options = std::move(f);
    return setup;
  }
  static ConsoleSetup WithoutSettings() {
    ConsoleSetup setup;
    setup.writeSettings = false;
    return setup;
  }
};

class Console {
 public:
  explicit Console(const ConsoleSetup& setup = {}) {
    ServerOptions options = TestOptions();
    if (setup.options) setup.options(options);
    if (setup.writeSettings) WriteSettings(dir, options);
    EngineConfig config = TestConfig(dir);
    if (setup.config) setup.config(config);
    bridge = std::make_unique<EngineBridge>(config, setup.resolver);
    window = std::make_unique<MainWindow>(*bridge, prompter);
  }
  ~Console() {
    window.reset();
    bridge.reset();
  }

  // The main window's load, waited for until Start Service can be pressed.
  bool Start() {
    window->Start();
    Settle();
    return !Button("cmdStartStop")->isHidden();
  }

  // Runs `f` on the engine thread and waits for its value.
  template <typename R>
  R Read(std::function<R(Engine&)> f) {
    std::optional<R> result;
    QObject receiver;
    bridge->Query<R>(std::move(f), &receiver, [&result](R r) { result = std::move(r); });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 5000)) return R{};
    return *result;
  }
  // Waits until the engine has handled everything posted so far and the
  // Qt thread has handled what that produced.
  void Settle() {
    Read<int>([](Engine&) { return 0; });
    QCoreApplication::processEvents();
    Read<int>([](Engine&) { return 0; });
    QCoreApplication::processEvents();
  }
  // debug.log, with the lines the trace still gathers written out first.
  std::string Debug() {
    Read<int>([](Engine& e) {
      e.server().logs().FlushDebug();
      return 0;
    });
    return dir.Read("debug.log");
  }
  uint16_t ChatPort() {
    return Read<int>([](Engine& e) { return e.server().transport().ListeningPort(Side::Chat); });
  }
  uint16_t DirPort() {
    return Read<int>(
        [](Engine& e) { return e.server().transport().ListeningPort(Side::Directory); });
  }

  template <typename T>
  T* Find(QObject* root, const char* name) {
    return root->findChild<T*>(name);
  }
  QPushButton* Button(const char* name) {
    return window->findChild<QPushButton*>(name);
  }

  TempDir dir;
  RecordingPrompter prompter;
  std::unique_ptr<EngineBridge> bridge;
  std::unique_ptr<MainWindow> window;
};

}  // namespace tarvelon::testing
