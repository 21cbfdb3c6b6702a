#pragma once

#include <QPointer>
#include <QWidget>
#include <array>

#include "console/options_dialog.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tarvelon {

class AlertWindow;
class ClientsWindow;
class DebugWindow;
class EngineBridge;
class Prompter;

// frmMain, "tarvelonServer": the status line and check boxes, Start/Stop
// Service and the buttons that open the other windows. Closing it runs the
// shutdown sequence; the window goes about one second later.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  MainWindow(EngineBridge& bridge, Prompter& prompter, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The load of the main window: the settings, then Init (on the engine).
  void Start();

  AlertWindow* alerts() const { return alerts_; }
  ClientsWindow* clients() const { return clients_; }
  DebugWindow* debugWindow() const { return debug_; }
  // The options dialog while it is loaded, else null.
  OptionsDialog* options() const { return options_; }
  // Loads the options dialog if needed and shows it (the Options button).
  OptionsDialog* ShowOptions();

 signals:
  // The shutdown has finished and the windows are gone.
  void finished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  OptionsDialog* LoadOptionsDialog();
  void OnOptionsDialogVisible(bool visible);
  void OnShutdownComplete();
  void ShowDebug();

  EngineBridge& bridge_;
  Prompter& prompter_;
  QLabel* state_;
  QPushButton* startStop_;
  std::array<QCheckBox*, 7> indicators_{};
  QPushButton* clientsButton_;
  QPushButton* alertsButton_;
  QPushButton* optionsButton_;
  AlertWindow* alerts_;
  ClientsWindow* clients_;
  DebugWindow* debug_;
  QPointer<OptionsDialog> options_;
  bool shutdownStarted_ = false;
  bool closing_ = false;
};

}  // namespace tarvelon
