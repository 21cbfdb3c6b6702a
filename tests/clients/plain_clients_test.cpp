// Real plain IRC clients against the live engine, each with its own default
// settings: each registers with NICK, USER and PONG (after a CAP LS that gets
// an empty list), joins a room, talks with an MSN client in the room, answers
// its CTCP VERSION, uses the everyday commands and quits. A client that is
// not installed skips its test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "core/server.h"
#include "core/text.h"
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

// The everyday commands a user types, each answered by its own numerics.
const char* const kEverydayCommands[] = {"/names", "/who #ROOM", "/whois NICK", "/list",
                                         "/topic"};

// What an MSN user or a habit of the client's own sends a plain client: a
// whisper (delivered as a private message naming the room), a WHOIS of a
// nickname nobody has (irssi follows it with WHOWAS) and a JOIN of a second
// room (refused with the room asked for). None may show as a raw line or 421.
const char* const kBeyondTheRoomCommands[] = {"/whois nobody", "/join #second"};
void WhisperTo(LineClient& watcher, const std::string& room, const std::string& nick) {
  watcher.Send("WHISPER " + room + " " + nick + " :psst " + nick + "\r\n");
}
void ExpectAnsweredBeyondTheRoom(LiveEngine& engine, const std::string& nick,
                                 const std::string& room);

std::string ForRoomAndNick(std::string command, const std::string& room,
                           const std::string& nick) {
  ReplaceAll(command, "#ROOM", room);
  ReplaceAll(command, "NICK", nick);
  return command;
}

// The lines of `text` that contain `needle`.
std::string LinesWith(const std::string& text, const std::string& needle) {
  std::string found;
  size_t at = 0;
  while ((at = text.find(needle, at)) != std::string::npos) {
    size_t start = text.rfind('\n', at) + 1;
    size_t end = text.find('\n', at);
    found += text.substr(start, end - start) + "\n";
    at = end;
  }
  return found;
}

// The debug lines of the engine that contain `needle`.
std::string DebugLinesWith(LiveEngine& engine, const std::string& needle) {
  return LinesWith(engine.Debug(), needle);
}

// The lines the engine received and sent, for a failure's message.
std::string Traffic(LiveEngine& engine) { return DebugLinesWith(engine, "(C="); }

void ExpectAnsweredBeyondTheRoom(LiveEngine& engine, const std::string& nick,
                                 const std::string& room) {
  for (const std::string& sent :
       {"PRIVMSG " + nick + " :(whisper in " + room + ") psst " + nick,
        " 405 " + nick + " #second :You have joined too many channels",
        " 401 " + nick + " nobody :No such nick/channel"}) {
    EXPECT_TRUE(WaitFor([&] { return engine.Debug().find(sent) != std::string::npos; }, 10s))
        << sent << "\n" << Traffic(engine);
  }
  // Only the watcher's own line holds the word; nothing sent does.
  const std::string whispers = DebugLinesWith(engine, " WHISPER " + room + " " + nick);
  EXPECT_EQ(whispers.find("outgoing"), std::string::npos) << whispers;
}
// Lines the engine answered with 421.
std::string UnknownCommands(LiveEngine& engine) { return DebugLinesWith(engine, " 421 "); }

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
                            "/set irc.network.lag_check 1;"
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

  for (const char* typed : kEverydayCommands) {
    command("irc.t.#wee", ForRoomAndNick(typed, "#wee", "watcher"));
  }
  EXPECT_TRUE(FileGets(serverLog, "End of /LIST"));
  EXPECT_TRUE(FileGets(serverLog, "End of /WHOIS list"));
  WhisperTo(watcher, "#wee", "weeuser");
  EXPECT_TRUE(FileGets(weechat.Log("irc.t.watcher"), "(whisper in #wee) psst weeuser"));
  for (const char* typed : kBeyondTheRoomCommands) command("irc.t.#wee", typed);
  ExpectAnsweredBeyondTheRoom(engine, "weeuser", "#wee");
  EXPECT_TRUE(FileGets(serverLog, "nobody: No such nick/channel"));
  EXPECT_TRUE(FileGets(serverLog, "#second: You have joined too many channels"));
  EXPECT_FALSE(FileGets(serverLog, "WHISPER", 0ms));
  // The lag check (every second here, a minute by default) is answered.
  EXPECT_TRUE(WaitFor([&] { return engine.Debug().find("** PING answered") != std::string::npos; },
                      10s))
      << Traffic(engine);
  command("irc.server.t", "/quit weechat done");
  EXPECT_NE(LineWith(watcher, " QUIT :weechat done"), "");
  EXPECT_EQ(weechat.Wait(10s), 0);
  EXPECT_NE(engine.Debug().find("; incoming) CAP LS 302"), std::string::npos);
  EXPECT_EQ(UnknownCommands(engine), "");
  EXPECT_FALSE(FileGets(serverLog, "Unknown command", 0ms));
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
    return FileText(out_);
  }
  bool Shows(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return Screen().find(needle) != std::string::npos; }, timeout);
  }

 private:
  std::string socket_;
  std::string out_;
};

// irssi as user irsuser in a detached tmux session, its send queue off
// (it spaces its lines 2.2 seconds apart by default); false when it did not
// start.
bool StartIrssi(Tmux& tmux, const TempDir& home) {
  if (tmux.Run({"new-session", "-d", "-s", "irc", "-x", "200", "-y", "50", "irssi",
                "--home=" + home.path(), "--noconnect", "-n", "irsuser"}) != 0 ||
      !tmux.Shows("Irssi v")) {
    return false;
  }
  tmux.Type("/set cmds_max_at_once 100");
  tmux.Type("/set cmd_queue_speed 1msec");
  return true;
}

TEST(PlainClients, IrssiInTmux) {
  if (!HaveProgram("irssi")) GTEST_SKIP() << "irssi is not installed";
  if (!HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  LiveEngine engine;
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#irs"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#irs"));

  TempDir home;
  Tmux tmux(home);
  ASSERT_TRUE(StartIrssi(tmux, home)) << tmux.Screen();
  // The lag check every second (a minute by default).
  tmux.Type("/set lag_check_time 1s");
  tmux.Type("/connect 127.0.0.1 " + std::to_string(engine.chatPort()));
  ASSERT_TRUE(tmux.Shows("End of /MOTD command")) << tmux.Screen();
  tmux.Type("/join #irs");
  TalkWithWatcher(
      watcher, "irsuser", "#irs", [&](const std::string& text) { tmux.Type(text); },
      [&](const std::string& text) { return tmux.Shows(text); });
  for (const char* typed : kEverydayCommands) tmux.Type(ForRoomAndNick(typed, "#irs", "watcher"));
  // irssi shows the WHOIS and LIST replies in its status window.
  for (const char* reply : {" 315 irsuser #irs ", " 318 irsuser watcher ", " 323 irsuser ",
                            " 368 irsuser #irs "}) {
    EXPECT_TRUE(WaitFor([&] { return engine.Debug().find(reply) != std::string::npos; }, 10s))
        << reply << "\n" << Traffic(engine);
  }
  WhisperTo(watcher, "#irs", "irsuser");
  for (const char* typed : kBeyondTheRoomCommands) tmux.Type(typed);
  ExpectAnsweredBeyondTheRoom(engine, "irsuser", "#irs");
  EXPECT_TRUE(WaitFor([&] { return engine.Debug().find("** WHOWAS of nobody") != std::string::npos; },
                      10s))
      << Traffic(engine);
  EXPECT_TRUE(WaitFor([&] { return engine.Debug().find("** PING answered") != std::string::npos; },
                      10s))
      << Traffic(engine);
  // The whisper opened a query window; the replies are in the status window,
  // where irssi would also show a line it could not place.
  tmux.Type("/window goto watcher");
  EXPECT_TRUE(tmux.Shows("<watcher> (whisper in #irs) psst irsuser")) << tmux.Screen();
  tmux.Type("/window goto 1");
  EXPECT_TRUE(tmux.Shows("There is no such nick nobody")) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("Cannot join to channel #second (You have joined to too many channels)"))
      << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("Unknown command"), std::string::npos) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("WHISPER"), std::string::npos) << tmux.Screen();
  tmux.Type("/quit irssi done");
  EXPECT_NE(LineWith(watcher, " QUIT :irssi done"), "");
  EXPECT_NE(engine.Debug().find("; incoming) CAP LS"), std::string::npos);
  EXPECT_EQ(UnknownCommands(engine), "");
}

void RegisterBob(LineClient& bob) {
  bob.Send("NICK bob\r\nUSER bob 0 * :Bob\r\n");
  std::string ping = LineWith(bob, "PING :");
  bob.Send("PONG " + ping.substr(std::min<size_t>(5, ping.size())) + "\r\n");
  EXPECT_NE(LineWith(bob, " 376 bob "), "");
}

// The engine with `room` made on the directory, the watcher in it and bob
// registered outside it: what a plain client that runs the room acts on.
struct RoomToRun {
  explicit RoomToRun(const std::string& room)
      : ready(CreateRoomOnDirectory(engine, room) && JoinAsMsnWatcher(watcher, room)) {
    RegisterBob(bob);
  }
  LiveEngine engine;
  LineClient watcher{engine.chatPort()};
  LineClient bob{engine.chatPort()};
  bool ready;
};

// What a client shows of the room it runs, each as its window has it: the
// names of its own JOIN (with its owner mark) and the MODE, TOPIC and KICK
// it made.
struct RoomRunShown {
  std::string ownNames;
  std::string op;
  std::string topic;
  std::string kick;
};

// A plain client that entered `room` with its owner key runs it with its
// own commands: /op, /topic, /invite and /kick reach the others, and the
// client shows each change as made.
void RunTheRoomAsOwner(RoomToRun& run, const std::string& nick, const std::string& room,
                       const std::function<void(const std::string&)>& type,
                       const std::function<bool(const std::string&)>& clientShows,
                       const RoomRunShown& shown) {
  LineClient& watcher = run.watcher;
  ASSERT_NE(LineWith(watcher, " MODE " + room + " +q " + nick), "") << "not the owner";
  EXPECT_TRUE(clientShows(shown.ownNames)) << shown.ownNames;
  type("/op watcher");
  EXPECT_NE(LineWith(watcher, " MODE " + room + " +o watcher"), "");
  EXPECT_TRUE(clientShows(shown.op)) << shown.op;
  type("/topic " + room + " Run by " + nick);
  EXPECT_NE(LineWith(watcher, " TOPIC " + room + " :Run by " + nick), "");
  EXPECT_TRUE(clientShows(shown.topic)) << shown.topic;
  type("/invite bob " + room);
  EXPECT_NE(LineWith(run.bob, " INVITE bob :" + room), "");
  type("/kick " + room + " watcher bye now");
  EXPECT_NE(LineWith(watcher, " KICK " + room + " watcher :bye now"), "");
  EXPECT_TRUE(clientShows(shown.kick)) << shown.kick;
}

TEST(PlainClients, IrssiRunsItsRoom) {
  if (!HaveProgram("irssi")) GTEST_SKIP() << "irssi is not installed";
  if (!HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  RoomToRun run("#irs");
  ASSERT_TRUE(run.ready);
  LiveEngine& engine = run.engine;
  TempDir home;
  Tmux tmux(home);
  ASSERT_TRUE(StartIrssi(tmux, home)) << tmux.Screen();
  tmux.Type("/connect 127.0.0.1 " + std::to_string(engine.chatPort()));
  ASSERT_TRUE(tmux.Shows("End of /MOTD command")) << tmux.Screen();
  tmux.Type("/join #irs ownerkey");
  RunTheRoomAsOwner(
      run, "irsuser", "#irs", [&](const std::string& text) { tmux.Type(text); },
      [&](const std::string& text) { return tmux.Shows(text); },
      {"[.irsuser]", "mode/#irs [+o watcher] by irsuser",
       "irsuser changed the topic of #irs to: Run by irsuser",
       "watcher was kicked from #irs by irsuser [bye now]"});
  if (HasFailure()) ADD_FAILURE() << tmux.Screen();
  EXPECT_EQ(UnknownCommands(engine), "");
  tmux.Type("/quit");
}

TEST(PlainClients, WeechatRunsItsRoom) {
  if (!Weechat::Installed()) GTEST_SKIP() << "weechat-headless with its fifo plugin is not installed";
  RoomToRun run("#wee");
  ASSERT_TRUE(run.ready);
  LiveEngine& engine = run.engine;
  TempDir home;
  Weechat weechat(home, "/server add t 127.0.0.1/" + std::to_string(engine.chatPort()) +
                            " -notls;/set irc.server.t.nicks weeuser;" +
                            "/set irc.server.t.anti_flood_prio_high 0;"
                            "/set irc.server.t.anti_flood_prio_low 0;" +
                            "/set irc.server.t.autojoin \"#wee ownerkey\";"
                            "/set irc.server.t.autoreconnect off;/connect t");
  ASSERT_TRUE(weechat.Ready());
  const std::string channelLog = weechat.Log("irc.t.#wee");
  ASSERT_TRUE(FileGets(channelLog, "has joined #wee"));
  RunTheRoomAsOwner(
      run, "weeuser", "#wee",
      [&](const std::string& text) { EXPECT_TRUE(weechat.Command("irc.t.#wee", text)); },
      [&](const std::string& text) { return FileGets(channelLog, text); },
      {"Channel #wee: 3 nicks (2 ops, 0 voices, 1 normal)", "Mode #wee [+o watcher] by weeuser",
       "weeuser has changed topic for #wee to \"Run by weeuser\"",
       "weeuser has kicked watcher (bye now)"});
  if (HasFailure()) ADD_FAILURE() << FileText(channelLog);
  EXPECT_EQ(UnknownCommands(engine), "");
  EXPECT_TRUE(weechat.Command("irc.server.t", "/quit"));
  EXPECT_EQ(weechat.Wait(10s), 0);
}

// How many times `needle` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The welcome's numerics that irc-framework passes on as unknown lines:
// text for the user, which a client built on it shows in its server window.
const char* const kWelcomeTextNumerics[] = {"003", "004", "251", "252", "253",
                                            "254", "255", "265", "266"};

// The "[unknown]" lines of irc-framework's output but the welcome's text.
std::string UnhandledBeyondTheWelcome(const std::string& output) {
  std::string unhandled;
  std::istringstream lines(LinesWith(output, "[unknown] "));
  for (std::string line; std::getline(lines, line);) {
    const std::string numeric = line.substr(std::string("[unknown] ").size(), 3);
    if (std::ranges::find(kWelcomeTextNumerics, numeric) == std::end(kWelcomeTextNumerics)) {
      unhandled += line + "\n";
    }
  }
  return unhandled;
}

// irc-framework on node as nodeuser, typed at through a named pipe. Its
// output holds every raw line and, as "[where] ...", each event the library
// made of one; "[unknown]" is a line it has no handler for, what a client
// built on it shows raw.
class IrcFramework {
 public:
  static bool Installed() {
    return HaveProgram("node") &&
           std::filesystem::exists(kClientsDir + "/node_modules/irc-framework");
  }
  // Keep-alive PINGs every `pingSeconds` (30 by default).
  IrcFramework(int port, const std::string& pingSeconds)
      : keyboard_(out_.File("keyboard")),
        node_({"node", kClientsDir + "/irc_framework_client.js", std::to_string(port),
               keyboard_.path(), pingSeconds},
              out_.File("node.txt")) {}

  bool Registered() {
    return node_.started() && FileGets(out_.File("node.txt"), "[status] registered as nodeuser");
  }
  void Type(const std::string& text) { EXPECT_TRUE(keyboard_.Type(text)) << text; }
  bool Shows(const std::string& text) { return FileGets(out_.File("node.txt"), text); }
  std::string Output() const { return out_.Read("node.txt"); }
  int Wait(std::chrono::milliseconds timeout) { return node_.Wait(timeout); }

 private:
  TempDir out_;
  CommandPipe keyboard_;
  ChildProcess node_;
};

TEST(PlainClients, IrcFrameworkOnNode) {
  if (!IrcFramework::Installed()) GTEST_SKIP() << "node or irc-framework (npm ci) is missing";
  LiveEngine engine;
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#node"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#node"));

  // Keep-alive PINGs every second instead of every 30.
  IrcFramework node(engine.chatPort(), "1");
  ASSERT_TRUE(node.Registered()) << node.Output();
  auto type = [&](const std::string& text) { node.Type(text); };
  type("/join #node");
  TalkWithWatcher(
      watcher, "nodeuser", "#node",
      [&](const std::string& text) {
        // It says a text in the room once it has handled its JOIN.
        EXPECT_TRUE(node.Shows("[#node] nodeuser has joined"));
        type(text);
      },
      [&](const std::string& text) { return node.Shows("[#node] <watcher> " + text); });
  for (const char* typed : kEverydayCommands) type(ForRoomAndNick(typed, "#node", "watcher"));
  for (const char* event : {"[#node] names: nodeuser watcher .'-Services-", "[who] #node: ",
                            "[whois] watcher: ", "[list] #node 2 ", "[list] end",
                            "[#node] topic: "}) {
    EXPECT_TRUE(node.Shows(event)) << event << "\n" << node.Output();
  }
  WhisperTo(watcher, "#node", "nodeuser");
  EXPECT_TRUE(node.Shows("[nodeuser] <watcher> (whisper in #node) psst nodeuser"))
      << node.Output();
  for (const char* typed : kBeyondTheRoomCommands) type(typed);
  ExpectAnsweredBeyondTheRoom(engine, "nodeuser", "#node");
  EXPECT_TRUE(node.Shows("[whois] nobody: not_found")) << node.Output();
  EXPECT_TRUE(node.Shows("[error] too_many_channels #second: ")) << node.Output();
  // Two keep-alive PINGs answered: a quiet room does not end in a timeout.
  EXPECT_TRUE(WaitFor(
      [&] { return Occurrences(node.Output(), "[status] keep-alive answered") >= 2; }, 10s))
      << node.Output();
  type("/quit node done");
  EXPECT_NE(LineWith(watcher, " QUIT :node done"), "") << node.Output();
  EXPECT_EQ(node.Wait(10s), 0) << node.Output();
  const std::string output = node.Output();
  EXPECT_NE(output.find(" CAP * LS :"), std::string::npos) << output;
  // The library leaves the welcome's text lines to the client; nothing else
  // may reach it unhandled.
  EXPECT_EQ(UnhandledBeyondTheWelcome(output), "") << output;
  EXPECT_EQ(output.find("unknown_command"), std::string::npos) << output;
  EXPECT_EQ(output.find(" WHISPER "), std::string::npos) << output;
  EXPECT_EQ(UnknownCommands(engine), "");
}

TEST(PlainClients, IrcFrameworkRunsItsRoom) {
  if (!IrcFramework::Installed()) GTEST_SKIP() << "node or irc-framework (npm ci) is missing";
  RoomToRun run("#node");
  ASSERT_TRUE(run.ready);
  LiveEngine& engine = run.engine;
  IrcFramework node(engine.chatPort(), "30");
  ASSERT_TRUE(node.Registered()) << node.Output();
  node.Type("/join #node ownerkey");
  RunTheRoomAsOwner(
      run, "nodeuser", "#node", [&](const std::string& text) { node.Type(text); },
      [&](const std::string& text) { return node.Shows(text); },
      {"[#node] names: .nodeuser watcher", "[#node] mode +o watcher by nodeuser",
       "[#node] topic: Run by nodeuser", "[#node] watcher kicked by nodeuser: bye now"});
  if (HasFailure()) ADD_FAILURE() << node.Output();
  EXPECT_EQ(UnhandledBeyondTheWelcome(node.Output()), "") << node.Output();
  EXPECT_EQ(UnknownCommands(engine), "");
  node.Type("/quit");
  EXPECT_EQ(node.Wait(10s), 0) << node.Output();
}

// The same python3-irc conversation with strict_dialect off and on: each
// probe gets its own numerics, or the strict dialect's 421.
TEST(PlainClients, PythonIrcLibraryAndItsCommands) {
  if (!HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  if (std::system("/usr/bin/python3 -c 'import irc.client' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-irc is not installed";
  }
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict_dialect on" : "strict_dialect off");
    LiveEngine engine;
    engine.Call([&] {
      ExtendedSettings settings = engine.server().extended();
      settings.strictDialect = strict;
      engine.server().SetExtendedSettings(settings);
    });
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
    WhisperTo(watcher, "#py", "pyuser");
    watcher.Send("PRIVMSG #py :hi pyuser\r\n");
    EXPECT_NE(LineWith(watcher, " QUIT :python done"), "");
    EXPECT_EQ(python.Wait(20s), 0) << out.Read("python.txt");
    const std::string report = out.Read("python.txt");
    for (const char* command : {"NAMES", "LIST", "TOPIC", "PING", "WHO", "WHOIS"}) {
      const std::string answered = std::string("answered ") + command + "\n";
      const std::string unknown = std::string("unknowncommand ") + command + "\n";
      EXPECT_EQ(report.find(strict ? answered : unknown), std::string::npos) << report;
      EXPECT_NE(report.find(strict ? unknown : answered), std::string::npos) << report;
    }
    if (!strict) {
      for (const char* shown : {"shown privmsg watcher (whisper in #py) psst pyuser\n",
                                "shown nosuchnick  nobody No such nick/channel\n",
                                "shown toomanychannels  #second You have joined too many"}) {
        EXPECT_NE(report.find(shown), std::string::npos) << shown << "\n" << report;
      }
      EXPECT_EQ(report.find("unhandled "), std::string::npos) << report;
    }
  }
}

}  // namespace
}  // namespace tarvelon::testing
