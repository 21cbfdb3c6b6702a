#pragma once

#include <array>
#include <string>

namespace tarvelon {

// The status check boxes of the main window.
enum class Indicator {
  DirectorySockets,  // cSockets
  ChatSockets,       // cChat
  Services,          // cServices
  Router,            // cRouter
  NTLM,              // cNTLM
  GateKeeper,        // cGateKeeper
  AllCritical,       // chAll
};

// One row of the connected-clients list (cells in column order).
struct ClientRow {
  int slot = 0;
  std::array<std::string, 5> cells;
};

// What the engine tells the outside world. Every call is made on the engine
// thread; a console re-posts them to its own thread. All methods have empty
// defaults so an observer overrides only what it shows.
class EngineObserver {
 public:
  virtual ~EngineObserver() = default;

  // An alert: `framedLine` is "[time] message" as written to alerts.log.
  virtual void OnAlert(const std::string& framedLine, const std::string& message, bool box) {
    (void)framedLine, (void)message, (void)box;
  }
  // lblState.
  virtual void OnStatusText(const std::string& text) { (void)text; }
  // A listener opened at Start Service: what it serves ("directory server",
  // "web page", ...) and where ("0.0.0.0:6667", or the page's address).
  virtual void OnListening(const std::string& what, const std::string& where) {
    (void)what, (void)where;
  }
  virtual void OnIndicator(Indicator which, bool checked) { (void)which, (void)checked; }
  // cmdStartStop: caption, visible, enabled.
  virtual void OnStartStopButton(const std::string& caption, bool visible, bool enabled) {
    (void)caption, (void)visible, (void)enabled;
  }
  // The options dialog is to be shown (true) or hidden (false).
  virtual void OnOptionsDialogVisible(bool visible) { (void)visible; }
  // The shutdown sequence has disabled the console's buttons.
  virtual void OnShuttingDown() {}
  // The engine has finished its shutdown; the process may end now.
  virtual void OnShutdownComplete() {}

  // The connected-clients list.
  virtual void OnClientRowSet(const ClientRow& row) { (void)row; }
  virtual void OnClientRowRemoved(int slot) { (void)slot; }

  // The address box of the options dialog (txtIP): its text and whether the
  // operator may edit it. Sent by the IP update engine.
  virtual void OnIpBox(const std::string& text, bool enabled) { (void)text, (void)enabled; }
  // A message box with an OK button that goes to no log.
  virtual void OnMessageBox(const std::string& text) { (void)text; }
};

}  // namespace tarvelon
