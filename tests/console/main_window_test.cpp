// The main window: start-up texts and check boxes, Start/Stop Service with a
// client connected, the first start without settings, the shutdown.

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>

#include "console/alert_window.h"
#include "console/options_dialog.h"
#include "tests/console/console_fixture.h"

namespace tarvelon::testing {

namespace {

// Counts the times a window of the given name is shown.
class ShowCounter : public QObject {
 public:
  // Installed on the application object, the filter sees the events of every widget, including
  // windows that do not exist yet. So the counter has to be made before the window whose showing
  // is to be counted.
  explicit ShowCounter(const char* name) : name_(name) { qApp->installEventFilter(this); }
  // False lets the event travel on to its receiver, so counting changes nothing in the window.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->objectName() == name_) ++shown;
    return false;
  }
  int shown = 0;

 private:
  QString name_;
};

// Completes the IRC handshake: the server holds back the welcome until its PING is answered.
// Skipping five characters drops "PING " but keeps the colon, so "PING :123" is answered with
// "PONG :123". Numeric 376 ends the message of the day and so the registration. A failing QVERIFY
// leaves only this helper; the calling test runs on.
void RegisterIrc(LineClient& client, const std::string& nick) {
  client.Send("NICK " + nick + "\r\nUSER " + nick + " 0 * :Real\r\n");
  std::vector<std::string> lines = client.ReadUntil("PING :");
  QVERIFY(!lines.empty() && lines.back().find("PING :") != std::string::npos);
  client.Send("PONG " + lines.back().substr(lines.back().find("PING :") + 5) + "\r\n");
  lines = client.ReadUntil(" 376 " + nick + " ");
  QVERIFY(!lines.empty() && lines.back().find(" 376 ") != std::string::npos);
}

}  // namespace

// Each test builds its own Console, so no settings, alerts or clients carry over from one to the
// next.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void startupTextsAndCheckBoxes() {
    // NTLM emulation is switched off here, which is why cNTLM is expected unchecked in the table
    // below.
    Console console(ConsoleSetup::Options([](ServerOptions& o) { o.EmulateNTLM = false; }));
    QCOMPARE(console.Find<QLabel>(console.window.get(), "lblState")->text(),
             QString("The Chat Service is Offline."));
    QVERIFY(console.Start());
    auto* w = console.window.get();
    QCOMPARE(console.Find<QLabel>(w, "lblVersion")->text(),
             QString("tarvelonServer 0.1.1.20031107[1732-6GMT]"));
    QCOMPARE(console.Find<QLabel>(w, "lblState")->text(), QString("Starting services..."));
    QCOMPARE(console.Button("cmdStartStop")->text(), QString("Start Service"));
    struct Expected {
      const char* name;
      bool checked;
    };
    const Expected expected[] = {{"cSockets", true}, {"cChat", true},        {"cRouter", true},
                                 {"chAll", true},    {"cGateKeeper", true},  {"cNTLM", false},
                                 {"cServices", false}};
    for (const Expected& e : expected) {
      auto* box = console.Find<QCheckBox>(w, e.name);
      QVERIFY2(box, e.name);
      QVERIFY2(box->isChecked() == e.checked, e.name);
    }
    QCOMPARE(console.Find<QCheckBox>(w, "chAll")->text(),
             QString("All Critical Systems Operational"));

    // Enabling NTLM later does not check the status box.
    OptionsDialog* dialog = console.window->ShowOptions();
    // The dialog fills its controls after ShowOptions has returned, so edits have to wait for it.
    QTRY_VERIFY(dialog->isLoaded());
    // Controls of a page that is not showing are disabled, and click() does nothing on a disabled
    // box.
    dialog->ShowPage(1);
    dialog->findChild<QCheckBox*>("cNTLM")->click();
    dialog->findChild<QPushButton*>("cmdOK")->click();
    // Waiting for the engine to hold the new option first makes sure the status box is looked at
    // after the change, not before it.
    QTRY_VERIFY(console.Read<bool>([](Engine& e) { return e.server().st.Options.EmulateNTLM; }));
    console.Settle();
    QVERIFY(!console.Find<QCheckBox>(w, "cNTLM")->isChecked());
  }

  void startStopStartWithAClientConnected() {
    Console console;
    QVERIFY(console.Start());
    auto* state = console.Find<QLabel>(console.window.get(), "lblState");
    QPushButton* button = console.Button("cmdStartStop");
    button->click();
    QTRY_COMPARE(state->text(), QString("Server is running."));
    QCOMPARE(button->text(), QString("Stop Service"));

    LineClient client(console.ChatPort());
    QVERIFY(client.connected());
    RegisterIrc(client, "alice");
    button->click();
    QTRY_COMPARE(state->text(), QString("Service stopped."));
    QCOMPARE(button->text(), QString("Start Service"));
    QVERIFY(client.WaitClosed());
    // Adds one for each client slot in use and each room that still has a name; 0 means the stop
    // left neither behind.
    QCOMPARE(console.Read<int>([](Engine& e) {
      int used = 0;
      for (const auto& c : e.server().st.ChatClients) used += c.InUse;
      for (const auto& r : e.server().st.Rooms) used += !r.Name.empty();
      return used;
    }), 0);

    button->click();
    QTRY_COMPARE(state->text(), QString("Server is running."));
    // The port is asked for again, since the restart need not give the same one. The nick is the
    // same as before the stop.
    LineClient again(console.ChatPort());
    QVERIFY(again.connected());
    RegisterIrc(again, "alice");
  }

  void firstStartWithoutSettingsFiles() {
    // Has to come before the Console, or a dialog shown during start-up would be missed.
    ShowCounter shows("frmOptions");
    Console console(ConsoleSetup::WithoutSettings());
    QVERIFY(console.Start());
    console.Settle();
    const QString problem = "There is a problem and we can not read the data file";
    QListWidget* rows = console.window->alerts()->list();
    QVERIFY(rows->count() >= 1);
    // The row in the alert list carries a prefix that opens with "[", so the text is only searched
    // for there; the notice to the user begins with it directly.
    QVERIFY(rows->item(0)->text().contains(problem));
    QVERIFY(rows->item(0)->text().startsWith("["));
    QVERIFY(console.prompter.titles.contains("Alert"));
    QVERIFY(console.prompter.notices.first().startsWith(problem));
    // Shown once, still existing and no longer visible: together these three checks say the dialog
    // was opened and hidden again during start-up.
    QCOMPARE(shows.shown, 1);
    QVERIFY(console.window->options() != nullptr);
    QVERIFY(!console.window->options()->isVisible());
    QCOMPARE(console.Read<int>([](Engine& e) { return e.server().st.Options.MaxChat; }), 255);
  }

  void closingRunsTheShutdownOnce() {
    Console console;
    QVERIFY(console.Start());
    // The spy must be listening before the first close, or the signal could go by uncounted.
    QSignalSpy finished(console.window.get(), &MainWindow::finished);
    console.window->show();
    console.window->close();
    console.window->close();  // a second request changes nothing
    // This state lies between the close request and the finished signal, so it is checked before
    // waiting for the end.
    QTRY_COMPARE(console.Find<QLabel>(console.window.get(), "lblState")->text(),
                 QString("Shutting down..."));
    for (const char* name : {"cmdOptions", "cmdClients", "cmdAlerts", "cmdStartStop"}) {
      QVERIFY2(!console.Button(name)->isEnabled(), name);
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QVERIFY(!console.window->isVisible());
    QVERIFY(!console.dir.Read("options.dat").empty());
  }

  void alertWindowKeepsItsRowsWhenClosed() {
    // Starting without settings logs an alert, which gives the list a row to keep.
    Console console(ConsoleSetup::WithoutSettings());
    QVERIFY(console.Start());
    console.Settle();
    console.Button("cmdAlerts")->click();
    AlertWindow* alerts = console.window->alerts();
    QVERIFY(alerts->isVisible());
    int rows = alerts->list()->count();
    QVERIFY(rows > 0);
    alerts->close();
    QVERIFY(!alerts->isVisible());
    console.Button("cmdAlerts")->click();
    QVERIFY(alerts->isVisible());
    QCOMPARE(alerts->list()->count(), rows);
  }
};

}  // namespace tarvelon::testing

QTEST_MAIN(tarvelon::testing::MainWindowTest)
#include "main_window_test.moc"
