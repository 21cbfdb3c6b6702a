// The category editor, the connected-clients window and the debug window.

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include "console/category_editor.h"
#include "console/clients_window.h"
#include "console/debug_dump.h"
#include "console/debug_window.h"
#include "console/options_dialog.h"
#include "tests/console/console_fixture.h"

namespace tarvelon::testing {

namespace {

// Copies entries 1 to 5 and leaves out entry 0, so index 0 of the result is entry 1 of the
// engine's table.
std::vector<CategoryRecord> Table(Console& console) {
  return console.Read<std::vector<CategoryRecord>>([](Engine& e) {
    return std::vector<CategoryRecord>(e.server().st.Categories.begin() + 1,
                                       e.server().st.Categories.begin() + 6);
  });
}

// Borrows the editor and its fields from the options dialog, so it can be used only as long as
// that dialog lives.
struct Editor {
  CategoryEditor* editor;
  QLineEdit* id;
  QLineEdit* name;
  // Goes the way a user does: Add, type, choose the kind, Save. Changing an existing category
  // takes the same way; the identifier decides which of the two it is.
  void Save(const QString& catId, const QString& catName, bool isPublic) {
    editor->AddCategory();
    id->setText(catId);
    name->setText(catName);
    editor->findChild<QRadioButton*>(isPublic ? "oPublic" : "oPrivate")->setChecked(true);
    editor->Save();
  }
};

Editor OpenEditor(Console& console) {
  OptionsDialog* dialog = console.window->ShowOptions();
  (void)QTest::qWaitFor([dialog] { return dialog->isLoaded(); }, 5000);
  dialog->ShowPage(4);
  CategoryEditor* editor = dialog->categoryEditor();
  return {editor, editor->findChild<QLineEdit*>("txtCatID"),
          editor->findChild<QLineEdit*>("txtName")};
}

// In the clients window column 0 is the nick, 1 the slot, 2 the room, 3 the address and 4 the kind
// of connection.
QStringList Rows(QTreeWidget* list, int column = 0) {
  QStringList rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(column);
  return rows;
}

void RegisterIrc(LineClient& client, const std::string& nick) {
  client.Send("NICK " + nick + "\r\nUSER " + nick + " 0 * :Real\r\n");
  std::vector<std::string> lines = client.ReadUntil("PING :");
  QVERIFY(!lines.empty());
  client.Send("PONG " + lines.back().substr(lines.back().find("PING :") + 5) + "\r\n");
  lines = client.ReadUntil(" 376 " + nick + " ");
  QVERIFY(!lines.empty() && lines.back().find(" 376 ") != std::string::npos);
}

// The last line is checked as well, because lines may have arrived without the wanted one before
// the three seconds ran out.
bool HasLine(LineClient& client, const std::string& needle) {
  std::vector<std::string> lines = client.ReadUntil(needle, std::chrono::seconds(3));
  return !lines.empty() && lines.back().find(needle) != std::string::npos;
}

// Goes by the slot number, not the row, since rows move up when a client leaves. Without a match
// the selection stays as it was.
void SelectRowOfSlot(QTreeWidget* list, int slot) {
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->text(1).toInt() == slot) {
      list->setCurrentItem(list->topLevelItem(i));
      list->topLevelItem(i)->setSelected(true);
    }
  }
}

}  // namespace

// Changes made in a window are checked in the engine, and changes made by clients are awaited in
// the window, because the two sides do not change in the same moment.
class WindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void categoryEditorAddsEditsAndDeletes() {
    Console console;
    QVERIFY(console.Start());
    Editor e = OpenEditor(console);
    QTreeWidget* list = e.editor->list();
    QVERIFY(!e.editor->findChild<QPushButton*>("cmdSave")->isEnabled());

    e.Save("gn", "General", true);
    e.Save("tn", "Teens", false);
    e.Save("zz", "Last", true);
    QTRY_COMPARE(Rows(list), (QStringList{"General", "Teens", "Last"}));
    // Typed in lower case, stored in upper case.
    QCOMPARE(Table(console)[0].CatID, std::string("GN"));
    QVERIFY(!Table(console)[1].IsPublic);
    // The private icon at once.
    QCOMPARE(list->topLevelItem(1)->icon(0).pixmap(16, 16).toImage(),
             CategoryEditor::PrivateIcon().pixmap(16, 16).toImage());

    // An identifier differing only in case updates the same entry.
    e.Save("Gn", "Chat", true);
    QTRY_COMPARE(Rows(list), (QStringList{"Chat", "Teens", "Last"}));
    // Index 3 is entry 4: still empty, so the save changed entry 1 instead of adding another.
    QCOMPARE(Table(console)[3].CatID, std::string());

    // Delete, then a new category fills the gap in table order.
    list->setCurrentItem(list->topLevelItem(1));
    e.editor->DeleteSelected();
    // Compared without waiting, so the row must be gone as soon as the delete returns.
    QCOMPARE(Rows(list), (QStringList{"Chat", "Last"}));
    // Teens left entry 2 free, so the new category lands there, between Chat in entry 1 and Last
    // in entry 3.
    e.Save("NEW", "Newer", true);
    QTRY_COMPARE(Rows(list), (QStringList{"Chat", "Newer", "Last"}));

    // A row click locks the identifier and shows the kind.
    list->setCurrentItem(list->topLevelItem(0));
    // Making a row current does not emit the click signal, so it is sent by hand.
    emit list->itemClicked(list->topLevelItem(0), 0);
    QVERIFY(!e.id->isEnabled());
    QCOMPARE(e.id->text(), QString("GN"));
    QVERIFY(e.editor->findChild<QRadioButton*>("oPublic")->isChecked());

    // An empty identifier never makes an entry.
    e.Save("", "Nothing", true);
    // Nothing is expected to appear, so there is no condition to wait for; the console settles
    // first and then the counts are checked.
    console.Settle();
    QCOMPARE(Rows(list).size(), 3);
    QCOMPARE(Table(console)[3].CatID, std::string());
    std::string debug = console.Debug();
    // The debug lines show the identifier as typed, not in the stored upper case.
    QVERIFY(debug.find("%% CATEDIT: Looking for category 'tn'...") != std::string::npos);
    QVERIFY(debug.find("%% CATEDIT: Category 'tn' not found") != std::string::npos);
    QVERIFY(debug.find("%% CATEDIT: CatAdd(NEW)") != std::string::npos);
  }

  void aFullCategoryTableTakesNoNewEntryAndTheDirectorySeesChangesAtOnce() {
    Console console;
    QVERIFY(console.Start());
    // Fills every usable entry, 1 up to and including the capacity, before the dialog loads the
    // table.
    console.Read<int>([](Engine& e) {
      for (int i = 1; i <= kCategoryCapacity; ++i) {
        e.server().st.Categories[i] = {"C" + std::to_string(i), "Cat", true};
      }
      return 0;
    });
    Editor e = OpenEditor(console);
    e.Save("EXTRA", "Extra", true);
    console.Settle();
    QCOMPARE(e.editor->list()->topLevelItemCount(), kCategoryCapacity);
    // Matches C1 despite the case, so a full table still lets an existing entry be renamed.
    e.Save("c1", "Renamed", true);
    console.Settle();

    console.Button("cmdStartStop")->click();
    // The port reads 0 until the service listens.
    QTRY_VERIFY(console.DirPort() != 0);
    LineClient directory(console.DirPort());
    directory.Send("IRCVERS IRCX mIRC!6.1\r\nNICK lister\r\nLISTCATS\r\n");
    QVERIFY(HasLine(directory, ":C1 - Renamed"));
  }

  void connectedClientsFollowTheClientsAndThrowThemOut() {
    Console console;
    QVERIFY(console.Start());
    console.Button("cmdStartStop")->click();
    QTRY_VERIFY(console.ChatPort() != 0);
    // The room made below is filed under GN, so that category has to exist first.
    console.Read<int>([](Engine& e) {
      e.server().st.Categories[1] = {"GN", "General", true};
      return 0;
    });
    {
      LineClient maker(console.DirPort());
      maker.Send("IRCVERS IRCX mIRC!6.1\r\nNICK maker\r\nCREATE %#Den GN key\r\n");
      QVERIFY(HasLine(maker, "has been created"));
    }
    ClientsWindow* window = console.window->clients();
    QTreeWidget* list = window->list();

    // A right click on the empty list shows no menu.
    emit list->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(!window->menu()->isVisible());

    // Connected one after another, the clients take slots 1 to 5 in this order. The slot numbers
    // used further down rest on that. The last two share a second address for the kill.
    LineClient alice(console.ChatPort()), bob(console.ChatPort()), carol(console.ChatPort()),
        dave(console.ChatPort(), "127.0.0.2"), erin(console.ChatPort(), "127.0.0.2");
    RegisterIrc(alice, "alice");
    RegisterIrc(bob, "bob");
    RegisterIrc(carol, "carol");
    RegisterIrc(dave, "dave");
    RegisterIrc(erin, "erin");
    QTRY_COMPARE(Rows(list), (QStringList{"alice", "bob", "carol", "dave", "erin"}));
    QCOMPARE(Rows(list, 2).first(), QString("(none)"));
    QCOMPARE(Rows(list, 4).first(), QString("Chat"));
    QCOMPARE(Rows(list, 3).last(), QString("127.0.0.2"));
    // Carol is left out, so that her own JOIN and PART can be followed separately.
    for (LineClient* c : {&alice, &bob, &dave, &erin}) c->Send("JOIN %#Den\r\n");
    QVERIFY(HasLine(erin, " 366 "));
    QTRY_VERIFY(Rows(list, 2).first().startsWith("%#Den (OID: "));
    // Her row must fall back to no room once she has left again; the PART line shows the server
    // has handled both commands.
    carol.Send("JOIN %#Den\r\nPART %#Den\r\n");
    QVERIFY(HasLine(carol, " PART "));
    console.Settle();
    QCOMPARE(Rows(list, 2)[2], QString("(none)"));

    // Close and reopen: the rows stay.
    console.Button("cmdClients")->click();
    window->close();
    console.Button("cmdClients")->click();
    QCOMPARE(list->topLevelItemCount(), 5);

    emit list->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(window->menu()->isVisible());
    window->menu()->hide();

    // Disconnect: only the selected connection, the QUIT line to its room.
    console.prompter.answers = {false, true};
    SelectRowOfSlot(list, 1);
    window->DisconnectSelected();  // No: nothing happens
    console.Settle();
    QCOMPARE(list->topLevelItemCount(), 5);
    window->DisconnectSelected();
    QVERIFY(HasLine(alice, "ERROR :Closing Link: alice[127.0.0.1] (Forced to quit by server)"));
    // Bob shares the room with alice, so he is told that she is gone.
    QVERIFY(HasLine(bob, ":alice!"));
    QVERIFY(alice.WaitClosed());
    QTRY_COMPARE(Rows(list), (QStringList{"bob", "carol", "dave", "erin"}));
    // Both requests asked, the refused one as well.
    QCOMPARE(console.prompter.questions.size(), 2);
    QVERIFY(console.prompter.questions[0].startsWith(
        "Are you sure you want to disconnect this connection of this client?"));

    // Kill: every listed connection from the selected address.
    console.prompter.answers = {true};
    SelectRowOfSlot(list, 5);
    window->KillSelected();
    QVERIFY(HasLine(dave, "007 (Local kill by server)"));
    QVERIFY(HasLine(erin, "ERROR :Closing Link: erin[127.0.0.2] 007 (Local kill by server)"));
    QVERIFY(HasLine(bob, ":-Services-!-Services-@chat.test KILL dave :Killed by the server"));
    QVERIFY(HasLine(bob, ":-Services-!-Services-@chat.test KILL erin :Killed by the server"));
    QVERIFY(dave.WaitClosed());
    QVERIFY(erin.WaitClosed());
    QTRY_COMPARE(Rows(list), (QStringList{"bob", "carol"}));
    // Asks the engine too, since the list alone could be wrong about who is still connected.
    QVERIFY(console.Read<bool>([](Engine& e) {
      return e.server().IsChatConnected(2) && e.server().IsChatConnected(3);
    }));

    // The list lags behind the engine: carol leaves and mallory takes her
    // slot before the window has heard of it. Acting on carol's row then
    // never reaches mallory. (No Qt events run between the sockets' steps.)
    LineClient frank(console.ChatPort());
    RegisterIrc(frank, "frank");  // slot 1
    QTRY_COMPARE(Rows(list), (QStringList{"frank", "bob", "carol"}));
    // Read beforehand, so that nothing between carol's QUIT and mallory's registration has to ask
    // the console.
    const uint16_t chatPort = console.ChatPort();
    SelectRowOfSlot(list, 3);
    carol.Send("QUIT :bye\r\n");
    QVERIFY(carol.WaitClosed());
    LineClient mallory(chatPort);
    RegisterIrc(mallory, "mallory");  // slot 3 again
    // Makes sure the situation is real: the row still says carol while slot 3 already belongs to
    // mallory. Had the list caught up, the steps below would prove nothing.
    QCOMPARE(list->currentItem()->text(0), QString("carol"));
    // Disconnect does nothing; Kill takes the rows of that address that are
    // still true (frank, bob) and leaves mallory.
    console.prompter.answers = {true, true};
    window->DisconnectSelected();
    window->KillSelected();
    QVERIFY(frank.WaitClosed());
    QVERIFY(bob.WaitClosed());
    console.Settle();
    // Mallory comes from the same address as frank and bob, so only the check of the row against
    // the slot's present owner spares her.
    QVERIFY(console.Read<bool>([](Engine& e) {
      return e.server().IsChatConnected(3) && e.server().st.ChatClients[3].NickName == "mallory";
    }));
    QTRY_COMPARE(Rows(list), QStringList{"mallory"});
  }

  void debugWindowDumpsAndCounts() {
    Console console;
    QVERIFY(console.Start());
    DebugWindow* debug = console.window->debugWindow();
    console.Button("cmdDebug")->click();
    QCOMPARE(console.prompter.notices.last(),
             QString("This screen is really for my testing purposes. Don't ask me what stuff "
                     "does."));
    QVERIFY(debug->isVisible());
    auto* id = debug->findChild<QLineEdit*>("Text1");
    auto* text = debug->findChild<QPlainTextEdit*>("Text2");

    // An unused slot can be dumped as well and shows its empty values. The checks on the start and
    // the end fix the first and last field, with no line break after the last.
    id->setText("3");
    debug->findChild<QPushButton*>("Command1")->click();
    QTRY_VERIFY(text->toPlainText().contains("InUse: False"));
    QVERIFY(text->toPlainText().contains("IRCVers: 0\n"));
    QVERIFY(text->toPlainText().startsWith("AuthMethod: 0\n"));
    QVERIFY(text->toPlainText().endsWith("WaitNick: False"));

    // The keys are given values that share a word, so one search can show that none of them
    // reaches the dump.
    console.Read<int>([](Engine& e) {
      RoomRecord& room = e.server().st.Rooms[2];
      e.server().NameRoom(2, "%#Keys");
      room.OwnerKey = "secret1";
      room.HostKey = "secret2";
      room.MemberKey = "secret3";
      return 0;
    });
    id->setText("2");
    debug->findChild<QPushButton*>("Command3")->click();
    QTRY_VERIFY(text->toPlainText().contains("Name: %#Keys"));
    // The key fields are still listed, but with nothing after the colon.
    for (const char* line : {"\nHostKey: \n", "\nMemberKey: \n", "\nOwnerKey: \n"}) {
      QVERIFY2(text->toPlainText().contains(line), line);
    }
    QVERIFY(!text->toPlainText().contains("secret"));

    // Zero, too large, not a number, negative and empty all get the same notice. The list is
    // cleared each time, so the comparison also shows that it comes just once.
    for (const char* bad : {"0", "40000", "abc", "-2", ""}) {
      console.prompter.notices.clear();
      id->setText(bad);
      debug->findChild<QPushButton*>("Command2")->click();
      QCOMPARE(console.prompter.notices, QStringList{"Invalid Binding. Must be >= 1."});
    }
    // The highest number accepted. The text is cleared first, or the dump would not be known to be
    // a new one.
    id->setText("32767");
    text->clear();
    debug->findChild<QPushButton*>("Command1")->click();
    QTRY_VERIFY(text->toPlainText().contains("InUse: False"));

    // The label divides by 1024: 1536 gives 1.5k, and 0 stays a plain 0k.
    console.Read<int>([](Engine& e) {
      e.server().st.ChatBytesRecv = 1536;
      e.server().st.DirBytesRecv = 0;
      return 0;
    });
    debug->findChild<QPushButton*>("Command4")->click();
    QTRY_COMPARE(debug->findChild<QLabel*>("lblCBytes")->text(),
                 QString("chat bytes recv: 1536 (1.5k)"));
    QCOMPARE(debug->findChild<QLabel*>("lblDBytes")->text(), QString("dir bytes recv: 0 (0k)"));
    // 1000 / 1024 is 0.9766, shown with two decimals as 0.98; 2048 comes out even and is shown
    // without any.
    QCOMPARE(ByteCounterLabel("x: ", 1000), std::string("x: 1000 (0.98k)"));
    QCOMPARE(ByteCounterLabel("x: ", 2048), std::string("x: 2048 (2k)"));
  }
};

}  // namespace tarvelon::testing

QTEST_MAIN(tarvelon::testing::WindowsTest)
#include "windows_test.moc"
