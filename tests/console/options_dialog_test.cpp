// The options dialog: loading, change tracking, storing with the restart
// notice, Esc, Ctrl+Tab.

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QPointer>
#include <QTabBar>

#include "console/options_dialog.h"
#include "console/wire_text.h"
#include "tests/console/console_fixture.h"

namespace tarvelon::testing {

namespace {

// Looked up as a whole list entry among the notices, so it must match the shown text to the
// letter.
const QString kRestartNotice =
    "You have changed an option that requires the chat server to be restarted. Please restart "
    "the server before using it.";

// Returns a copy, so a value taken before an edit can be compared with one taken after it.
ServerOptions Stored(Console& console) {
  return console.Read<ServerOptions>([](Engine& e) { return e.server().st.Options; });
}

// Gives null when the dialog has not loaded within five seconds, so callers check the result
// before using it.
OptionsDialog* OpenLoaded(Console& console) {
  OptionsDialog* dialog = console.window->ShowOptions();
  if (!QTest::qWaitFor([dialog] { return dialog->isLoaded(); }, 5000)) return nullptr;
  return dialog;
}

// Finds a control by object name and type. The result is null when the name belongs to a control
// of another type, which lets a caller try one type after the other.
template <typename T>
T* Control(OptionsDialog* dialog, const char* name) {
  return dialog->findChild<T*>(name);
}

}  // namespace

// The tests work on real controls by object name and then compare three places: the dialog, the
// options the engine holds, and the files in the console's folder.
class OptionsDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void loadingShowsTheSettings() {
    // The byte E9 is é in the single-byte wire text; the line edit must show it as the proper
    // Unicode character. The space after it ends the hex escape.
    Console console(ConsoleSetup::Options([](ServerOptions& o) {
      o.MaxChat = 40;
      o.LongName = "Long \xE9 name";
      o.SubscriberMode = false;
      o.EnableIRC5 = false;
    }));
    QVERIFY(console.Start());
    OptionsDialog* dialog = OpenLoaded(console);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QString("Options"));
    QCOMPARE(Control<QLineEdit>(dialog, "txtMaxChat")->text(), QString("40"));
    QCOMPARE(Control<QLineEdit>(dialog, "txtLongName")->text(), QString::fromUtf8("Long é name"));
    QCOMPARE(Control<QLineEdit>(dialog, "txtShortChat")->text(), QString("chat.test"));
    QVERIFY(!Control<QCheckBox>(dialog, "cSubscriber")->isChecked());
    QVERIFY(!Control<QCheckBox>(dialog, "cIRC5")->isChecked());
    QVERIFY(Control<QCheckBox>(dialog, "cIRC7")->isChecked());
    // Filling in the controls while loading must not count as a change by the user.
    QVERIFY(!Control<QPushButton>(dialog, "cmdApply")->isEnabled());
    QTabBar* tabs = dialog->tabs();
    QCOMPARE(tabs->count(), 6);
    QCOMPARE(tabs->tabText(4), QString("Categories"));
    QCOMPARE(tabs->tabText(5), QString("Advanced"));
    QCOMPARE(tabs->tabToolTip(3), QString("Change/set the connection info"));
  }

  void changeTrackingEnablesApply() {
    struct Case {
      const char* control;
      bool enablesApply;
    };
    // The first three boxes do not switch Apply on when clicked; the others do. OK still stores an
    // untracked box, as okStoresTheUntrackedBoxesAndUnloads shows for cIRC8.
    const Case cases[] = {{"cIRC8", false},   {"cNTLM", false},       {"cIntranet", false},
                          {"cVersion", true}, {"cShowServices", true}, {"cEmuGate", true},
                          {"cIRCX", true},    {"txtLongName", true},  {"txtMaxDir", true}};
    Console console;
    QVERIFY(console.Start());
    // One console serves all cases, so each case throws its edit away and the next one loads a new
    // dialog.
    for (const Case& c : cases) {
      OptionsDialog* dialog = OpenLoaded(console);
      QVERIFY(dialog);
      // A control can be found from any page but is enabled only while its own page shows. The
      // loop turns the pages until the control can be used, edits it once and stops.
      for (int page = 0; page < 4; ++page) {
        dialog->ShowPage(page);
        if (auto* box = Control<QCheckBox>(dialog, c.control); box && box->isEnabled()) {
          box->click();
          break;
        }
        if (auto* text = Control<QLineEdit>(dialog, c.control); text && text->isEnabled()) {
          text->setText(text->text() + "1");
          break;
        }
      }
      QVERIFY2(Control<QPushButton>(dialog, "cmdApply")->isEnabled() == c.enablesApply,
               c.control);
      // The pointer turns null when the dialog is destroyed. Waiting for that keeps the next case
      // from getting the old dialog with its edit still in it.
      QPointer<OptionsDialog> guard(dialog);
      dialog->reject();
      QTRY_VERIFY(guard.isNull());
      // Cancelling the dialog is not relied on for this switch; it is turned off through the
      // bridge, so the later cases start without it.
      if (std::string(c.control) == "cIntranet") console.bridge->SetIntranet(false);
    }
  }

  void applyStoresAndTellsWhenARestartIsNeeded() {
    struct Case {
      const char* name;
      std::function<void(OptionsDialog*)> edit;
      bool notice;
    };
    // A restart is asked for when the value differs, not when the text does. With the limit at
    // 255, " 0255" still reads as 255: Apply lights up, but no notice comes. For the short name a
    // change of case alone, chat.test to CHAT.test, does count as a change.
    const Case cases[] = {
        {"check boxes only",
         [](OptionsDialog* d) {
           d->ShowPage(0);
           Control<QCheckBox>(d, "cVersion")->click();
         },
         false},
        {"limit typed again",
         [](OptionsDialog* d) {
           Control<QLineEdit>(d, "txtMaxChat")->setText(" 0" +
                                                       Control<QLineEdit>(d, "txtMaxChat")->text());
         },
         false},
        {"limit changed", [](OptionsDialog* d) { Control<QLineEdit>(d, "txtMaxChat")->setText("77"); },
         true},
        {"short name in other case",
         [](OptionsDialog* d) { Control<QLineEdit>(d, "txtShortChat")->setText("CHAT.test"); },
         true},
    };
    for (const Case& c : cases) {
      // A new console per case, since a notice left from an earlier case would upset the check for
      // its absence.
      Console console;
      QVERIFY(console.Start());
      OptionsDialog* dialog = OpenLoaded(console);
      QVERIFY(dialog);
      ServerOptions before = Stored(console);
      c.edit(dialog);
      QVERIFY2(Control<QPushButton>(dialog, "cmdApply")->isEnabled(), c.name);
      // Apply stores but leaves the dialog open, so the controls can still be read for the
      // comparisons below.
      dialog->Apply();
      console.Settle();
      QVERIFY2(!Control<QPushButton>(dialog, "cmdApply")->isEnabled(), c.name);
      // Comparing with the expected flag checks both ways: the notice comes when needed and stays
      // away otherwise.
      QVERIFY2(console.prompter.notices.contains(kRestartNotice) == c.notice, c.name);
      ServerOptions after = Stored(console);
      QCOMPARE(after.ShortChat, ToWire(Control<QLineEdit>(dialog, "txtShortChat")->text()));
      // Trimmed because one case puts a blank in front; the cast gives both sides the same type,
      // which QCOMPARE needs.
      QCOMPARE(after.MaxChat, static_cast<int16_t>(
                                  Control<QLineEdit>(dialog, "txtMaxChat")->text().trimmed().toInt()));
      QCOMPARE(after.VersionReplies, Control<QCheckBox>(dialog, "cVersion")->isChecked());
      // No case edits this limit, so it must come through the store unchanged.
      QCOMPARE(after.MaxDir, before.MaxDir);
      // The notice is also logged, in wire bytes rather than Unicode.
      if (c.notice) {
        QVERIFY(console.dir.Read("alerts.log").find(ToWire(kRestartNotice)) != std::string::npos);
      }
    }
  }

  void okStoresTheUntrackedBoxesAndUnloads() {
    Console console;
    QVERIFY(console.Start());
    OptionsDialog* dialog = OpenLoaded(console);
    QVERIFY(dialog);
    QPointer<OptionsDialog> guard(dialog);
    dialog->ShowPage(1);
    Control<QCheckBox>(dialog, "cIRC8")->click();
    // The click leaves Apply off, so OK cannot depend on that button's state to decide whether to
    // store.
    QVERIFY(!Control<QPushButton>(dialog, "cmdApply")->isEnabled());
    Control<QPushButton>(dialog, "cmdOK")->click();
    QTRY_VERIFY(guard.isNull());
    QVERIFY(!Stored(console).EnableIRC8);
  }

  void escapeCancelsWithoutStoring() {
    Console console;
    QVERIFY(console.Start());
    OptionsDialog* dialog = OpenLoaded(console);
    QVERIFY(dialog);
    QPointer<OptionsDialog> guard(dialog);
    Control<QLineEdit>(dialog, "txtLongName")->setText("Changed");
    // A changed limit would bring the restart notice if it were stored, so the empty notice list
    // at the end is a second sign that nothing was.
    Control<QLineEdit>(dialog, "txtMaxChat")->setText("12");
    // The key goes to the line edit, as it would from a user typing there, and still has to reach
    // the dialog.
    QTest::keyClick(Control<QLineEdit>(dialog, "txtLongName"), Qt::Key_Escape);
    QTRY_VERIFY(guard.isNull());
    console.Settle();
    QCOMPARE(Stored(console).MaxChat, static_cast<int16_t>(255));
    QVERIFY(Stored(console).LongName != "Changed");
    QVERIFY(console.prompter.notices.isEmpty());
  }

  // The Advanced tab: a control per key of tarvelon.toml, of the key's kind;
  // OK puts the settings in force and writes the file only when they changed.
  void settingsFileTabEditsEveryKeyAndOkWritesTheFile() {
    Console console;
    // The comment line shows whether the file was rewritten: only an untouched file is sure to
    // match this text byte for byte. It must be in place before Start, which reads it.
    const std::string handWritten = "# kept by hand\nflood_burst = 7\ntrusted_proxies = [\"10.1.1.1\"]\n";
    console.dir.Write("tarvelon.toml", handWritten);
    QVERIFY(console.Start());
    OptionsDialog* dialog = OpenLoaded(console);
    QVERIFY(dialog);
    // Each control carries its setting's key as object name, and the kind decides the widget.
    // Kinds other than Bool, Int and Number get a line edit. A new key without a control fails
    // here.
    for (const ExtendedSettingInfo& info : ExtendedSettingKeys()) {
      const QString key = QString::fromUtf8(info.key.data(), static_cast<int>(info.key.size()));
      const char* type = info.kind == SettingKind::Bool     ? "QCheckBox"
                         : info.kind == SettingKind::Int    ? "QSpinBox"
                         : info.kind == SettingKind::Number ? "QDoubleSpinBox"
                                                            : "QLineEdit";
      QWidget* control = dialog->findChild<QWidget*>(key);
      QVERIFY2(control && control->inherits(type), qPrintable(key));
    }
    QCOMPARE(Control<QSpinBox>(dialog, "flood_burst")->value(), 7);
    QCOMPARE(Control<QLineEdit>(dialog, "trusted_proxies")->text(), QString("10.1.1.1"));
    // The file does not name this key, so the default shows.
    QCOMPARE(Control<QSpinBox>(dialog, "registration_timeout")->value(), 60);

    QPointer<OptionsDialog> guard(dialog);
    Control<QPushButton>(dialog, "cmdOK")->click();  // nothing changed
    QTRY_VERIFY(guard.isNull());
    console.Settle();
    QCOMPARE(console.dir.Read("tarvelon.toml"), handWritten);

    dialog = OpenLoaded(console);
    QVERIFY(dialog);
    // The old dialog is gone, so the guard has to follow the new one.
    guard = dialog;
    dialog->ShowPage(5);
    Control<QCheckBox>(dialog, "strict_dialect")->click();
    QVERIFY(Control<QPushButton>(dialog, "cmdApply")->isEnabled());
    Control<QCheckBox>(dialog, "limit_loopback")->click();
    Control<QDoubleSpinBox>(dialog, "flood_rate")->setValue(5.5);
    Control<QSpinBox>(dialog, "connections_per_address")->setValue(3);
    QLineEdit* origins = Control<QLineEdit>(dialog, "web_origins");
    // One line holds the whole list: the text is split at the comma and the blank after it
    // dropped, giving two entries.
    origins->setText("https://a.example, https://b.example");
    Control<QPushButton>(dialog, "cmdOK")->click();
    QTRY_VERIFY(guard.isNull());
    console.Settle();

    // Starts from the defaults and names only what the file or the edits set. The two values from
    // the hand-written file were not edited and must survive the store.
    ExtendedSettings expected;
    expected.floodBurst = 7;
    expected.trustedProxies = {"10.1.1.1"};
    expected.strictDialect = true;
    expected.limitLoopback = true;
    expected.floodRate = 5.5;
    expected.connectionsPerAddress = 3;
    expected.webOrigins = {"https://a.example", "https://b.example"};
    QVERIFY(console.Read<ExtendedSettings>([](Engine& e) { return e.server().extended(); }) ==
            expected);
    // Reading the written file back must give the same settings without a complaint from the
    // parser.
    std::vector<std::string> alerts;
    QVERIFY(ParseExtendedSettings(console.dir.Read("tarvelon.toml"), alerts) == expected);
    QVERIFY(alerts.empty());
  }

  void ctrlTabGoesRoundTheTabs() {
    Console console;
    QVERIFY(console.Start());
    OptionsDialog* dialog = OpenLoaded(console);
    QVERIFY(dialog);
    dialog->tabs()->setCurrentIndex(4);
    // Only the page in front is enabled.
    QVERIFY(dialog->findChild<QWidget*>("picOptions4")->isEnabled());
    QVERIFY(!dialog->findChild<QWidget*>("picOptions0")->isEnabled());
    // The key is sent to a control inside the page, so the dialog has to catch it before the
    // control uses Tab itself.
    QTest::keyClick(dialog->findChild<QWidget*>("lvCategories"), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(dialog->tabs()->currentIndex(), 5);
    // From the last tab round to the first.
    QTest::keyClick(dialog->findChild<QWidget*>("flood_rate"), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(dialog->tabs()->currentIndex(), 0);
    QVERIFY(dialog->findChild<QWidget*>("picOptions0")->isEnabled());
    QVERIFY(!dialog->findChild<QWidget*>("picOptions5")->isEnabled());
    // With Shift held, the first tab stays in front; the step does not go round to the last one.
    QTest::keyClick(dialog, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(dialog->tabs()->currentIndex(), 0);
  }
};

}  // namespace tarvelon::testing

QTEST_MAIN(tarvelon::testing::OptionsDialogTest)
#include "options_dialog_test.moc"
