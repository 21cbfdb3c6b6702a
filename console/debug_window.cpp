/*
 * Shows engine data on demand. A binding button checks the typed number, asks the bridge for a
 * dump and displays the text its callback delivers. The byte counters are fetched by the Update
 * button, or by a timer that runs while the check box is on. counterRequestOut_ is set when a
 * fetch goes out and cleared by the callback, and the timer skips its ticks in between.
 */
#include "console/debug_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "console/debug_dump.h"
#include "console/engine_bridge.h"
#include "console/prompter.h"
#include "console/wire_text.h"

namespace tarvelon {

namespace {

// The counters refresh this often while "Update Automatically" is checked;
// faster than the eye, slow enough not to keep the engine busy.
constexpr int kCounterRefreshMs = 50;

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  return button;
}

}  // namespace

DebugWindow::DebugWindow(EngineBridge& bridge, Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Window), bridge_(bridge), prompter_(prompter) {
  setObjectName("frmDebug");
  setWindowTitle("DEBUG");

  auto* idLabel = new QLabel("ID#:", this);
  idLabel->setObjectName("Label1");
  id_ = new QLineEdit(this);
  id_->setObjectName("Text1");
  auto* chat = Button(this, "Command1", "chat binding");
  auto* dir = Button(this, "Command2", "dir binding");
  auto* room = Button(this, "Command3", "room binding");
  dump_ = new QPlainTextEdit(this);
  dump_->setObjectName("Text2");
  dump_->setReadOnly(true);
  dump_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  chatBytes_ = new QLabel("chat bytes recv: 0 (0k)", this);
  chatBytes_->setObjectName("lblCBytes");
  dirBytes_ = new QLabel("dir bytes recv: 0 (0k)", this);
  dirBytes_->setObjectName("lblDBytes");
  auto* update = Button(this, "Command4", "Update");
  automatic_ = new QCheckBox("Update Automatically", this);
  automatic_->setObjectName("Check1");
  timer_ = new QTimer(this);
  timer_->setObjectName("Timer1");
  // Sets only the interval; checking the box starts the timer.
  timer_->setInterval(kCounterRefreshMs);

  auto* top = new QHBoxLayout;
  top->addWidget(idLabel);
  top->addWidget(id_, 1);
  top->addWidget(chat);
  top->addWidget(dir);
  top->addWidget(room);
  auto* counters = new QGridLayout;
  counters->addWidget(chatBytes_, 0, 0);
  counters->addWidget(update, 0, 1);
  counters->addWidget(dirBytes_, 1, 0);
  counters->addWidget(automatic_, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(dump_, 1);
  layout->addLayout(counters);
  resize(480, 420);

  connect(chat, &QPushButton::clicked, this, [this] { DumpBinding(0); });
  connect(dir, &QPushButton::clicked, this, [this] { DumpBinding(1); });
  connect(room, &QPushButton::clicked, this, [this] { DumpBinding(2); });
  connect(update, &QPushButton::clicked, this, &DebugWindow::RefreshCounters);
  // toggled also fires for changes made in code, so clearing the box in closeEvent stops the timer
  // too.
  connect(automatic_, &QCheckBox::toggled, this, [this](bool on) {
    if (on) {
      timer_->start();
    } else {
      timer_->stop();
    }
  });
  connect(timer_, &QTimer::timeout, this, [this] {
    // Keeps requests from piling up when an answer takes longer than one interval. The Update
    // button has no such test and sends regardless.
    if (!counterRequestOut_) RefreshCounters();
  });
}

void DebugWindow::DumpBinding(int kind) {
  int number = ParseBinding(ToWire(id_->text()));
  // ParseBinding gives 0 for text that is no number as well as for numbers out of range, so one
  // test covers both.
  if (number < 1) {
    prompter_.Inform(this, kBoxTitle, "Invalid Binding. Must be >= 1.");
    return;
  }
  // Indexed by the `kind` the button handlers pass: 0 chat, 1 directory, 2 room. The order must
  // match theirs.
  static constexpr EngineBridge::DumpKind kKinds[] = {
      EngineBridge::DumpKind::Chat, EngineBridge::DumpKind::Directory,
      EngineBridge::DumpKind::Room};
  bridge_.Dump(kKinds[kind], number, this,
               [this](const std::string& text) {
                 // The dump separates its lines with CR LF; the text box is given plain LF.
                 dump_->setPlainText(FromWire(text).replace("\r\n", "\n"));
               });
}

void DebugWindow::RefreshCounters() {
  // Set before the fetch: if the callback ran within the call, setting it afterwards would leave
  // it true and the timer would go on skipping.
  counterRequestOut_ = true;
  bridge_.FetchByteCounters(this, [this](EngineBridge::ByteCounters counters) {
    counterRequestOut_ = false;
    chatBytes_->setText(FromWire(ByteCounterLabel("chat bytes recv: ", counters.chat)));
    dirBytes_->setText(FromWire(ByteCounterLabel("dir bytes recv: ", counters.dir)));
  });
}

void DebugWindow::closeEvent(QCloseEvent* event) {
  // Stops the polling through the toggled handler, so a hidden window makes no timed requests and
  // reopens with the box clear.
  automatic_->setChecked(false);
  event->ignore();
  hide();
}

}  // namespace tarvelon
