// Real plain IRC clients against the live engine: each registers with NICK,
// USER and PONG, joins a room made on the directory, talks with an MSN client
// in the room, answers its CTCP VERSION and quits. A client that is not
// installed skips its test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/clients/client_harness.h"

namespace tarvelon::testing {
namespace {

const std::string kClientsDir = TARVELON_CLIENTS_TEST_DIR;

// What every plain client must get through; `nick` is the client's.
void TalkWithWatcher(LineClient& watcher, const std::string& nick, const std::string& room,
                     const std::function<void(const std::string&)>& say,
                     const std::function<bool(const std::string&)>& clientShows) {
  ASSERT_NE(LineWith(watcher, ":" + nick + "!"), "") << "no JOIN of " << nick;
  say("hello from " + nick);
  EXPECT_NE(LineWith(watcher, "PRIVMSG " + room + " :hello from " + nick), "");
  watcher.Send("PRIVMSG " + room + " :hi " + nick + "\r\n");
  EXPECT_TRUE(clientShows("hi " + nick)) << nick << " did not show the room message";
  watcher.Send("PRIVMSG " + nick + " :\x01VERSION\x01\r\n");
  EXPECT_NE(LineWith(watcher, " NOTICE watcher :\x01VERSION "), "") << "no VERSION answer";
}

// Lines the engine received from plain clients that it answered with 421.
std::string UnknownCommands(LiveEngine& engine) {
  std::string found;
  std::string trace = engine.Debug();
  size_t at = 0;
  while ((at = trace.find(" 421 ", at)) != std::string::npos) {
    size_t start = trace.rfind('\n', at) + 1;
    size_t end = trace.find('\n', at);
    found += trace.substr(start, end - start) + "\n";
    at = end;
  }
  return found;
}

TEST(PlainClients, WeechatHeadless) {
  if (!Weechat::Installed()) GTEST_SKIP() << "weechat-headless with its fifo plugin is not installed";
  LiveEngine engine;
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#wee"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#wee"));

  TempDir home;
  Weechat weechat(home, "/server add t 127.0.0.1/" + std::to_string(engine.chatPort()) +
                            " -notls;/set irc.server.t.nicks weeuser;" +
                            "/set irc.server.t.anti_flood_prio_high 0;"
                            "/set irc.server.t.anti_flood_prio_low 0;" +
                            "/set irc.server.t.autojoin #wee;/set irc.server.t.autoreconnect off;"
                            "/connect t");
  ASSERT_TRUE(weechat.Ready());
  auto command = [&](const std::string& buffer, const std::string& text) {
    EXPECT_TRUE(weechat.Command(buffer, text));
  };
  const std::string channelLog = weechat.Log("irc.t.#wee");
  const std::string serverLog = weechat.Log("irc.server.t");
  TalkWithWatcher(
      watcher, "weeuser", "#wee",
      [&](const std::string& text) {
        // The channel buffer exists once weechat has handled its JOIN.
        EXPECT_TRUE(FileGets(channelLog, "has joined #wee"));
        command("irc.t.#wee", text);
      },
      [&](const std::string& text) { return FileGets(channelLog, text); });

  // A command the dialect does not have: the user sees the 421 text.
  command("irc.server.t", "/list");
  EXPECT_TRUE(FileGets(serverLog, "LIST: Unknown command"));
  command("irc.server.t", "/quit weechat done");
  EXPECT_NE(LineWith(watcher, " QUIT :weechat done"), "");
  EXPECT_EQ(weechat.Wait(10s), 0);
  // Sent before NICK, dropped without an answer; weechat goes on regardless.
  EXPECT_NE(engine.Debug().find("; incoming) CAP LS 302"), std::string::npos);
  std::cout << "421 replies to weechat:\n" << UnknownCommands(engine);
}

// irssi in a detached tmux session on a private tmux socket; the screen is
// read with capture-pane.
class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : socket_(dir.File("tmux.sock")), out_(dir.File("tmux.txt")) {}
  ~Tmux() { Run({"kill-server"}); }
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-f", "/dev/null", "-S", socket_});
    return RunCommand(args, out_, 10s);
  }
  void Type(const std::string& text) {
    Run({"send-keys", "-t", "irc", "-l", text});
    Key("Enter");
  }
  void Key(const std::string& key) { Run({"send-keys", "-t", "irc", key}); }
  std::string Screen() {
    Run({"capture-pane", "-p", "-t", "irc", "-S", "-200"});
    FILE* file = std::fopen(out_.c_str(), "rb");
    std::string text;
    if (file) {
      char buffer[8192];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
      std::fclose(file);
    }
    return text;
  }
  bool Shows(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return Screen().find(needle) != std::string::npos; }, timeout);
  }

 private:
  std::string socket_;
  std::string out_;
};

TEST(PlainClients, IrssiInTmux) {
  if (!HaveProgram("irssi")) GTEST_SKIP() << "irssi is not installed";
  if (!HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  LiveEngine engine;
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#irs"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#irs"));

  TempDir home;
  Tmux tmux(home);
  ASSERT_EQ(tmux.Run({"new-session", "-d", "-s", "irc", "-x", "200", "-y", "50", "irssi",
                      "--home=" + home.path(), "--noconnect", "-n", "irsuser"}),
            0);
  ASSERT_TRUE(tmux.Shows("Irssi v"));
  // No send queue: irssi spaces its lines 2.2 seconds apart by default.
  tmux.Type("/set cmds_max_at_once 100");
  tmux.Type("/set cmd_queue_speed 1msec");
  // Without -nocap irssi waits for an answer to CAP LS that never comes.
  tmux.Type("/connect -nocap 127.0.0.1 " + std::to_string(engine.chatPort()));
  ASSERT_TRUE(tmux.Shows("End of /MOTD command")) << tmux.Screen();
  tmux.Type("/join #irs");
  TalkWithWatcher(
      watcher, "irsuser", "#irs", [&](const std::string& text) { tmux.Type(text); },
      [&](const std::string& text) { return tmux.Shows(text); });
  tmux.Type("/quit irssi done");
  EXPECT_NE(LineWith(watcher, " QUIT :irssi done"), "");
  std::cout << "421 replies to irssi:\n" << UnknownCommands(engine);
}

TEST(PlainClients, IrcFrameworkOnNode) {
  if (!HaveProgram("node")) GTEST_SKIP() << "node is not installed";
  if (!std::filesystem::exists(kClientsDir + "/node_modules/irc-framework")) {
    GTEST_SKIP() << "irc-framework is not installed (npm ci in tests/clients)";
  }
  LiveEngine engine;
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#node"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#node"));

  TempDir out;
  ChildProcess node({"node", kClientsDir + "/irc_framework_client.js",
                     std::to_string(engine.chatPort()), "#node"},
                    out.File("node.txt"));
  ASSERT_TRUE(node.started());
  ASSERT_NE(LineWith(watcher, ":nodeuser!"), "") << out.Read("node.txt");
  EXPECT_NE(LineWith(watcher, "PRIVMSG #node :hello from node"), "");
  watcher.Send("PRIVMSG nodeuser :\x01VERSION\x01\r\n");
  EXPECT_NE(LineWith(watcher, " NOTICE watcher :\x01VERSION irc-framework test client"), "");
  watcher.Send("PRIVMSG #node :hi node\r\n");
  EXPECT_NE(LineWith(watcher, " QUIT :node done"), "");
  EXPECT_EQ(node.Wait(10s), 0) << out.Read("node.txt");
}

TEST(PlainClients, PythonIrcLibraryAndItsCommands) {
  if (!HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  if (std::system("/usr/bin/python3 -c 'import irc.client' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-irc is not installed";
  }
  LiveEngine engine;
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#py"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#py"));

  TempDir out;
  ChildProcess python({"/usr/bin/python3", kClientsDir + "/python_irc_client.py",
                       std::to_string(engine.chatPort()), "#py"},
                      out.File("python.txt"));
  ASSERT_TRUE(python.started());
  ASSERT_NE(LineWith(watcher, ":pyuser!"), "") << out.Read("python.txt");
  EXPECT_NE(LineWith(watcher, "PRIVMSG #py :hello from pyuser"), "");
  watcher.Send("PRIVMSG pyuser :\x01VERSION\x01\r\n");
  EXPECT_NE(LineWith(watcher, " NOTICE watcher :\x01VERSION python3-irc test client"), "");
  watcher.Send("PRIVMSG #py :hi pyuser\r\n");
  EXPECT_NE(LineWith(watcher, " QUIT :python done"), "");
  EXPECT_EQ(python.Wait(20s), 0) << out.Read("python.txt");
  // The commands it tried that the dialect does not have, as the client saw them.
  const std::string report = out.Read("python.txt");
  for (const char* command : {"NAMES", "LIST", "TOPIC", "PING", "WHO", "WHOIS"}) {
    EXPECT_NE(report.find(std::string("unknowncommand ") + command), std::string::npos)
        << command << "\n" << report;
  }
}

}  // namespace
}  // namespace tarvelon::testing
