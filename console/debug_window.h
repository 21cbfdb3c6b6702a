#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;

namespace tarvelon {

class EngineBridge;
class Prompter;

// frmDebug, "DEBUG": dumps a chat slot, a directory slot or a room, and
// shows the received-byte counters.
class DebugWindow : public QWidget {
  Q_OBJECT

 public:
  DebugWindow(EngineBridge& bridge, Prompter& prompter, QWidget* parent = nullptr);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void DumpBinding(int kind);
  void RefreshCounters();

  EngineBridge& bridge_;
  Prompter& prompter_;
  QLineEdit* id_;
  QPlainTextEdit* dump_;
  QLabel* chatBytes_;
  QLabel* dirBytes_;
  QCheckBox* automatic_;
  QTimer* timer_;
  bool counterRequestOut_ = false;
};

}  // namespace tarvelon
