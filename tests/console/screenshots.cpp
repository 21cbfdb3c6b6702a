// Saves a picture of every console window, with a few clients connected,
// into the folder given as the first argument (run offscreen by
// docs/screenshots.sh).

#include <QApplication>
#include <QListWidget>
#include <QTabBar>
#include <QTreeWidget>

#include "console/alert_window.h"
#include "console/clients_window.h"
#include "console/options_dialog.h"
#include "tests/console/console_fixture.h"

using namespace tarvelon;
using namespace tarvelon::testing;

namespace {

// The window has to be shown and its events processed first, so that layout and contents are in
// place when it is grabbed. The folder must exist already, as saving does not create it.
void Save(QWidget* widget, const QString& folder, const QString& name) {
  widget->show();
  QCoreApplication::processEvents();
  widget->grab().save(folder + "/" + name + ".png");
}

// Runs outside a test, so a missing PING simply ends the registration instead of failing a check.
void Register(LineClient& client, const std::string& nick) {
  client.Send("NICK " + nick + "\r\nUSER " + nick + " 0 * :Real\r\n");
  auto lines = client.ReadUntil("PING :");
  if (lines.empty()) return;
  client.Send("PONG " + lines.back().substr(lines.back().find("PING :") + 5) + "\r\n");
  client.ReadUntil(" 376 ");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  const QString folder = argv[1];
  Console console;
  console.Start();
  // Written straight into the engine's table, from entry 1 on. GN must be there before the CREATE
  // below names it.
  console.Read<int>([](Engine& e) {
    e.server().st.Categories[1] = {"GN", "General", true};
    e.server().st.Categories[2] = {"CP", "Computing", true};
    e.server().st.Categories[3] = {"ST", "Staff Only", false};
    return 0;
  });
  console.Button("cmdStartStop")->click();
  console.Settle();
  {
    // The room is made over the directory port, and its creation is awaited before anyone joins
    // it.
    LineClient maker(console.DirPort());
    maker.Send("IRCVERS IRCX mIRC!6.1\r\nNICK maker\r\nCREATE %#Lobby GN key\r\n");
    maker.ReadUntil("has been created");
  }
  // The third client comes from another loopback address and joins no room, so the client list
  // shows some variety.
  LineClient a(console.ChatPort()), b(console.ChatPort()), c(console.ChatPort(), "127.0.0.2");
  Register(a, "Ringo");
  Register(b, "Mabel");
  Register(c, "Oscar");
  a.Send("JOIN %#Lobby\r\n");
  b.Send("JOIN %#Lobby\r\n");
  // Numeric 366 ends the name list, so the join is complete by then.
  a.ReadUntil(" 366 ");
  b.ReadUntil(" 366 ");
  console.Settle();
  console.bridge->Post([](Engine& e) { e.server().LogAlert("A sample alert for the picture."); });
  console.Settle();

  Save(console.window.get(), folder, "main_window");
  // The dialog loaded at start-up read the categories before they were set.
  if (OptionsDialog* stale = console.window->options()) stale->reject();
  // Carries out queued deletions now, so ShowOptions does not hand back the stale dialog.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  OptionsDialog* options = console.window->ShowOptions();
  (void)QTest::qWaitFor([options] { return options->isLoaded(); }, 5000);
  // The order must follow the page numbers, as the index picks both the page and the picture's
  // name: page 4 gives options_categories.png.
  const char* tabs[] = {"general", "protocols", "rooms", "server", "categories", "advanced"};
  for (int i = 0; i < static_cast<int>(std::size(tabs)); ++i) {
    options->ShowPage(i);
    Save(options, folder, QString("options_") + tabs[i]);
  }
  Save(console.window->clients(), folder, "connected_clients");
  Save(console.window->alerts(), folder, "alert_log");
  return 0;
}
