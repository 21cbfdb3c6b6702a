/*
 * Drives a running engine over its real directory and chat ports with several clients at once. A
 * test starts its own engine, has a room made on the directory port, registers its clients and
 * then joins them, in that order, because an MSN client's JOIN does not make a missing room.
 * Replies come when the engine gets to them, so the checks wait for a wanted piece of text through
 * LineWith, which yields "" when nothing matched in time. The second test adds a separate Python
 * process as one of the clients.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/chat/live_clients.h"

// posix_spawn needs the environment passed explicitly, and POSIX leaves declaring this variable to
// the program.
extern char** environ;

namespace tarvelon::testing {
namespace {

using namespace std::chrono_literals;

TEST(ChatLive, FourDialectsShareARoomEndToEnd) {
  LiveEngine engine;
  CreateRoomOnDirectory(engine, "%#Lobby");
  LineClient ircx(engine.chatPort()), five(engine.chatPort()), seven(engine.chatPort()),
      eight(engine.chatPort());
  RegisterIrc(ircx, "xavier");
  RegisterMsn(five, "IRC5", "fiona");
  RegisterMsn(seven, "IRC7", "sam");
  RegisterMsn(eight, "IRC8", "ella");

  LineClient* members[] = {&ircx, &five, &seven, &eight};
  for (LineClient* member : members) {
    member->Send("JOIN %#Lobby\r\n");
    // Waiting for the end of the names list before the next JOIN is sent fixes the join order, so
    // ella comes last.
    ASSERT_NE(LineWith(*member, " 366 "), "");
  }
  // Everyone saw the last joiner in its own form.
  EXPECT_NE(LineWith(ircx, " JOIN %#Lobby"), "");
  EXPECT_NE(LineWith(five, " JOIN :%#Lobby"), "");
  EXPECT_NE(LineWith(seven, " JOIN H,U,RX :%#Lobby"), "");

  eight.Send("PRIVMSG %#Lobby :hello all\r\n");
  for (LineClient* member : {&ircx, &five, &seven}) {
    EXPECT_NE(LineWith(*member, "PRIVMSG %#Lobby :hello all"), "");
  }

  // A closed connection: the room gets the QUIT line, the others stay.
  eight.Close();
  for (LineClient* member : {&ircx, &five, &seven}) {
    EXPECT_NE(LineWith(*member, ":ella!"), "");
  }
  ircx.Send("QUIT :later\r\n");
  EXPECT_NE(LineWith(ircx, "ERROR :Closing Link: xavier[127.0.0.1] (Quit: later)"), "");
  EXPECT_TRUE(ircx.WaitClosed());
  EXPECT_NE(LineWith(five, " QUIT :later"), "");
  five.Send("PART %#lobby\r\n");
  seven.Send("PART %#Lobby\r\n");
  EXPECT_NE(LineWith(seven, " PART %#Lobby"), "");
  // With xavier and ella gone and fiona and sam parted, the room is freed; an MSN client's JOIN
  // does not make it again, hence the 403.
  seven.Send("JOIN %#Lobby\r\n");
  EXPECT_EQ(LineWith(seven, " 403 "), ":chat.test 403 %#Lobby :No such channel");
  EXPECT_TRUE(
      WaitFor([&] { return engine.Debug().find("** Clearing room ID=1") != std::string::npos; }));
}

// A client nobody here wrote: Debian's python3-irc registers through NICK,
// USER, PING and PONG, joins the room and talks with an MSN client.
TEST(ChatLive, PythonIrcLibraryRegistersAndChats) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  // The shell's exit status tells whether the import worked: non-zero skips the test before an
  // engine is started.
  if (std::system("/usr/bin/python3 -c 'import irc.client' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-irc is not installed";
  }
  LiveEngine engine;
  CreateRoomOnDirectory(engine, "%#Py");
  LineClient msn(engine.chatPort());
  RegisterMsn(msn, "IRC8", "mona");
  msn.Send("JOIN %#Py\r\n");
  ASSERT_NE(LineWith(msn, " 366 "), "");

  const std::string script = std::string(TARVELON_CHAT_TEST_DIR) + "/irc_library_client.py";
  const std::string port = std::to_string(engine.chatPort());
  // The array holds bare pointers into script and port, so both strings must outlive the spawn;
  // the nullptr ends the list.
  const char* argv[] = {"/usr/bin/python3", script.c_str(), port.c_str(), "%#Py", nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, not -1 with errno, so 0 is the one good result.
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);

  std::string greeting = LineWith(msn, "PRIVMSG %#Py :hello from python");
  EXPECT_TRUE(greeting.starts_with(":pyuser!")) << greeting;
  msn.Send("PRIVMSG %#Py :hi python\r\n");

  int status = -1;
  auto deadline = std::chrono::steady_clock::now() + 25s;
  // WNOHANG makes waitpid return 0 while the child still runs. Past the deadline the child is
  // killed and reaped before FAIL leaves the test, so no process stays behind.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the python client did not finish";
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(LineWith(msn, ":pyuser!"), "");  // its QUIT line
}

}  // namespace
}  // namespace tarvelon::testing
