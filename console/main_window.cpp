/*
 * Builds the main window and ties it to the engine through the bridge. Button clicks become bridge
 * calls, and bridge signals set the status line, check boxes, button state and client rows, so the
 * window shows what the engine reports rather than what was clicked. The alert, client and debug
 * windows are built once with it; the options dialog is created when first needed. Closing takes
 * two passes: the first closeEvent only asks the engine to shut down, and OnShutdownComplete later
 * closes the window for good.
 */
#include "console/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/alert_window.h"
#include "console/clients_window.h"
#include "console/debug_window.h"
#include "console/engine_bridge.h"
#include "console/options_dialog.h"
#include "console/prompter.h"
#include "core/observer.h"
#include "core/version.h"

namespace tarvelon {

namespace {

// The check boxes in the order of Indicator.
struct IndicatorBox {
  const char* name;
  const char* caption;
};
// The row number is the Indicator value the engine sends, so the order here must follow that enum.
// The constructor reads one row for each of the seven places in indicators_; a new indicator needs
// a row here and a larger array in the header.
constexpr IndicatorBox kIndicators[] = {
    {"cSockets", "Directory Server Operational"},
    {"cChat", "Chat Server Operational"},
    {"cServices", "Services Operational"},
    {"cRouter", "Traffic Routing Operational"},
    {"cNTLM", "NTLM Emulation Operational"},
    {"cGateKeeper", "GateKeeper Emulation Operational"},
    {"chAll", "All Critical Systems Operational"},
};

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  return button;
}

void MakeBold(QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
}

}  // namespace

MainWindow::MainWindow(EngineBridge& bridge, Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      bridge_(bridge),
      prompter_(prompter) {
  setObjectName("frmMain");
  setWindowTitle("tarvelonServer");

  auto* status = new QGroupBox("Server Status", this);
  status->setObjectName("fMain");
  state_ = new QLabel("The Chat Service is Offline.", status);
  state_->setObjectName("lblState");
  MakeBold(state_);
  startStop_ = Button(status, "cmdStartStop", "Start Service");
  auto* stateRow = new QHBoxLayout;
  stateRow->addWidget(state_, 1);
  stateRow->addWidget(startStop_);
  auto* statusLayout = new QVBoxLayout(status);
  statusLayout->addLayout(stateRow);
  for (size_t i = 0; i < indicators_.size(); ++i) {
    auto* box = new QCheckBox(kIndicators[i].caption, status);
    box->setObjectName(kIndicators[i].name);
    // Display only: the engine sets them, the operator cannot.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without focus the space bar cannot toggle the box either. The box is not disabled, so it is
    // not drawn greyed out, and setChecked still works.
    box->setFocusPolicy(Qt::NoFocus);
    indicators_[i] = box;
    statusLayout->addWidget(box);
  }
  MakeBold(indicators_[static_cast<int>(Indicator::AllCritical)]);

  clientsButton_ = Button(this, "cmdClients", "Connected Clients");
  alertsButton_ = Button(this, "cmdAlerts", "Alert Log");
  optionsButton_ = Button(this, "cmdOptions", "Options");
  auto* debugButton = Button(this, "cmdDebug", "DEBUG");
  QFont small = debugButton->font();
  small.setPointSizeF(small.pointSizeF() * 0.8);
  debugButton->setFont(small);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(clientsButton_);
  buttons->addWidget(alertsButton_);
  buttons->addWidget(optionsButton_);
  auto* version = new QLabel(this);
  version->setObjectName("lblVersion");
  version->setText(QString(kProductName) + " " + VersionString);
  auto* foot = new QHBoxLayout;
  foot->addWidget(version, 1);
  foot->addWidget(debugButton);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(status);
  layout->addLayout(buttons);
  layout->addLayout(foot);
  // Ties the window to the layout's size hint: the user cannot resize it, and it adjusts itself
  // when the status text changes or the Start/Stop button is hidden.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // These must exist before the connections below, two of which name clients_ as their receiver.
  alerts_ = new AlertWindow(this);
  clients_ = new ClientsWindow(bridge_, prompter_, this);
  debug_ = new DebugWindow(bridge_, prompter_, this);

  connect(startStop_, &QPushButton::clicked, this, [this] { bridge_.ToggleService(); });
  connect(clientsButton_, &QPushButton::clicked, this, [this] {
    clients_->show();
    clients_->raise();
  });
  connect(alertsButton_, &QPushButton::clicked, this, [this] {
    alerts_->show();
    alerts_->raise();
  });
  connect(optionsButton_, &QPushButton::clicked, this, &MainWindow::ShowOptions);
  connect(debugButton, &QPushButton::clicked, this, &MainWindow::ShowDebug);

  connect(&bridge_, &EngineBridge::statusText, state_, &QLabel::setText);
  // Where the running service listens, as the status's tooltip; each Start
  // Service reports the directory first.
  connect(&bridge_, &EngineBridge::listening, this, [this](const QString& what, const QString& where) {
    // A "directory server" report starts a fresh list, which drops the lines of the previous run;
    // any other report is added to the lines already shown. Splitting an empty tooltip yields one
    // empty string, and removeAll takes it out so that the tooltip does not begin with a blank
    // line.
    QStringList lines = what == "directory server" ? QStringList() : state_->toolTip().split('\n');
    lines.removeAll(QString());
    lines << what + ": " + where;
    state_->setToolTip(lines.join('\n'));
  });
  connect(&bridge_, &EngineBridge::indicator, this, [this](int which, bool checked) {
    // The value arrives as a plain int, so it is checked before it is used as an index; one
    // outside 0 to 6 is ignored.
    if (which >= 0 && which < static_cast<int>(indicators_.size())) {
      indicators_[which]->setChecked(checked);
    }
  });
  connect(&bridge_, &EngineBridge::startStopButton, this,
          [this](const QString& caption, bool visible, bool enabled) {
            startStop_->setText(caption);
            startStop_->setVisible(visible);
            startStop_->setEnabled(enabled);
          });
  connect(&bridge_, &EngineBridge::alert, this,
          [this](const QString& framedLine, const QString& message, bool box) {
            // The row is in the window before the box appears; the engine
            // has already gone on.
            alerts_->AddAlert(framedLine);
            if (box) prompter_.Inform(this, "Alert", message);
          });
  connect(&bridge_, &EngineBridge::messageBox, this,
          [this](const QString& text) { prompter_.Inform(this, kBoxTitle, text); });
  connect(&bridge_, &EngineBridge::optionsDialogVisible, this,
          &MainWindow::OnOptionsDialogVisible);
  connect(&bridge_, &EngineBridge::shuttingDown, this, [this] {
    // Clicks can no longer queue new work from these buttons while the engine shuts down.
    for (QPushButton* button : {optionsButton_, clientsButton_, alertsButton_, startStop_}) {
      button->setEnabled(false);
    }
  });
  connect(&bridge_, &EngineBridge::shutdownComplete, this, &MainWindow::OnShutdownComplete);
  connect(&bridge_, &EngineBridge::clientRowSet, clients_, &ClientsWindow::SetRow);
  connect(&bridge_, &EngineBridge::clientRowRemoved, clients_, &ClientsWindow::RemoveRow);
}

MainWindow::~MainWindow() = default;

void MainWindow::Start() { bridge_.Start(); }

OptionsDialog* MainWindow::LoadOptionsDialog() {
  // options_ is a QPointer and turns null when the dialog is deleted, so the next call builds a
  // new one. While a dialog exists, hidden or not, the same one is returned.
  if (!options_) options_ = new OptionsDialog(bridge_, prompter_, this);
  return options_;
}

OptionsDialog* MainWindow::ShowOptions() {
  OptionsDialog* dialog = LoadOptionsDialog();
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

void MainWindow::OnOptionsDialogVisible(bool visible) {
  if (visible) {
    ShowOptions();
    return;
  }
  // Start-up: the dialog is loaded (its load may start a lookup), then one
  // more lookup of its own, and it is hidden again.
  OptionsDialog* dialog = LoadOptionsDialog();
  dialog->hide();
  auto refresh = [this] { bridge_.RefreshIP(); };
  // If loading is already over, the loaded signal will not come for it, so the lookup starts now.
  // Otherwise it waits for that signal, and the single-shot connection keeps a later load of the
  // same dialog from starting another one.
  if (dialog->isLoaded()) {
    refresh();
  } else {
    connect(dialog, &OptionsDialog::loaded, this, refresh, Qt::SingleShotConnection);
  }
}

void MainWindow::ShowDebug() {
  prompter_.Inform(this, kBoxTitle,
                   "This screen is really for my testing purposes. Don't ask me what stuff "
                   "does.");
  debug_->show();
  debug_->raise();
}

// The first close is refused and posts Shutdown. Further attempts are refused without posting it
// again, as shutdownStarted_ stays set. Once OnShutdownComplete has set closing_, the close is
// accepted.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  // The shutdown sequence runs once; the window stays until it is done.
  event->ignore();
  if (shutdownStarted_) return;
  shutdownStarted_ = true;
  bridge_.Shutdown();
}

void MainWindow::OnShutdownComplete() {
  // Deleted from the event loop rather than here, so a dialog method still on the call stack can
  // return first.
  if (options_) options_->deleteLater();
  alerts_->hide();
  clients_->hide();
  debug_->hide();
  // Must be set before close(), which calls closeEvent directly. Otherwise that handler would
  // refuse the close, and with shutdownStarted_ already set nothing would start it again.
  closing_ = true;
  close();
  // Emitted after close(), so whoever listens finds this window already closed.
  emit finished();
}

}  // namespace tarvelon
