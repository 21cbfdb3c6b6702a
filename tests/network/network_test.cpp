// The network layer and connection routing over real loopback sockets, with
// a small recording interpreter in place of the real ones.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/settings.h"
#include "net/network.h"
#include "net/output_workers.h"
#include "operations/options_store.h"
#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::LiveEngine;
using testing::WaitFor;

constexpr int kBulkLines = 700;  // of 1000 bytes: below the 1 MiB SendQ limit
std::string BulkLine(int i) {
  std::string number = std::to_string(i);
  return number + std::string(998 - number.size(), '.') + "\r\n";
}

// The server's end of a client's connection (the engine runs in this process).
int ServerSocketOf(const LineClient& client) {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&mine), &length);
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in peer{};
    length = sizeof peer;
    if (fd != client.fd() && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr) {
      return fd;
    }
  }
  return -1;
}

// Records every line; a few words make it act, so tests can drive sends.
class RecordingInterpreter : public LineHandler {
 public:
  RecordingInterpreter(Server& server, Side side) : server_(server), side_(side) {}

  LineOutcome HandleLine(std::string line, int slot) override {
    lines.emplace_back(slot, line);
    if (line == "QUIT") {
      Send("ERROR :Closing Link\r\n", slot);
      if (side_ == Side::Chat) {
        server_.ReleaseChatClient(slot, LeaveReason::Gone(server_.st.ChatClients[slot], ""));
      } else {
        server_.ReleaseDirClient(slot);
      }
      return LineOutcome::SlotReleased;
    } else if (line == "FLOOD") {
      std::string chunk(64 * 1024, 'x');
      chunk += "\r\n";
      for (int i = 0; i < 40; ++i) Send(chunk, slot);
    } else if (line.rfind("ECHO ", 0) == 0) {
      Send(line.substr(5) + "\r\n", slot);
    } else if (line == "BULK AND CLOSE") {
      // More than the kernel takes at once, then the slot is closed.
      for (int i = 0; i < kBulkLines; ++i) Send(BulkLine(i), slot);
      server_.ReleaseChatClient(slot, LeaveReason::Gone(server_.st.ChatClients[slot], ""));
      return LineOutcome::SlotReleased;
    } else if (line == "PAUSE") {
      server_.transport().SetReading(side_, slot, false);
    }
    return LineOutcome::SlotKept;
  }

  std::vector<std::pair<int, std::string>> lines;

 private:
  void Send(const std::string& text, int slot) {
    if (side_ == Side::Chat) {
      server_.SendToChatClient(text, slot);
    } else {
      server_.SendToDirClient(text, slot);
    }
  }
  Server& server_;
  Side side_;
};

// A live engine whose interpreters are recorders.
class NetworkTest : public ::testing::Test {
 protected:
  void Start(std::function<void(ServerOptions&)> tweak = {},
             std::function<void(EngineConfig&)> configure = {}) {
    live = std::make_unique<LiveEngine>(std::move(tweak), std::move(configure));
    chat = std::make_unique<RecordingInterpreter>(live->server(), Side::Chat);
    dir = std::make_unique<RecordingInterpreter>(live->server(), Side::Directory);
    live->Call([this] {
      live->server().SetChatHandler(chat.get());
      live->server().SetDirectoryHandler(dir.get());
    });
  }
  void TearDown() override {
    if (live) {
      live->Call([this] {
        live->engine().server().SetChatHandler(&live->engine().chat());
        live->engine().server().SetDirectoryHandler(&live->engine().directory());
      });
    }
    live.reset();
  }
  std::vector<std::pair<int, std::string>> ChatLines() {
    return live->Call([this] { return chat->lines; });
  }
  std::vector<std::pair<int, std::string>> DirLines() {
    return live->Call([this] { return dir->lines; });
  }
  bool WaitChatLines(size_t n) {
    return WaitFor([&] { return ChatLines().size() >= n; });
  }
  bool ChatSlotInUse(int slot) {
    return live->Call([this, slot] { return live->server().st.ChatClients[slot].InUse; });
  }

  std::unique_ptr<LiveEngine> live;
  std::unique_ptr<RecordingInterpreter> chat;
  std::unique_ptr<RecordingInterpreter> dir;
};

using Lines = std::vector<std::pair<int, std::string>>;

TEST_F(NetworkTest, FullChatTableRefusesWithTheLimitLineAndAnAlert) {
  Start([](ServerOptions& o) { o.MaxChat = 2; });
  LineClient a(live->chatPort()), b(live->chatPort());
  ASSERT_TRUE(WaitFor([&] { return ChatSlotInUse(1) && ChatSlotInUse(2); }));
  LineClient c(live->chatPort());
  EXPECT_EQ(c.ReadLine(),
            "ERROR :Closing Link: nickname[127.0.0.1]: 003 Server has reached the maximum number "
            "of clients (2)");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(WaitFor([&] {
    return live->Alerts().find("A client could not connect: Server Limit Reached. [Chat Server]") !=
           std::string::npos;
  }));
  EXPECT_NE(live->Alerts().find("Client connecting from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(live->Alerts().find(" [Chat Server]"), std::string::npos);
}

// max_chat_clients wins over MaxChat: the tables are sized from it at start,
// options.dat keeps its own value, and a reload only says a restart is needed.
TEST_F(NetworkTest, MaxChatClientsRaisesTheChatLimitAboveMaxChat) {
  live = std::make_unique<LiveEngine>([](ServerOptions& o) { o.MaxChat = 2; },
                                      [](EngineConfig& config) {
                                        std::ofstream(config.dataFolder + "/tarvelon.toml",
                                                      std::ios::app)
                                            << "max_chat_clients = 4\n";
                                      });
  std::vector<std::unique_ptr<LineClient>> in;
  for (int i = 0; i < 4; ++i) in.push_back(std::make_unique<LineClient>(live->chatPort()));
  ASSERT_TRUE(WaitFor([&] {
    return live->Call([this] { return live->server().CountChatUsers() == 4; });
  }));
  const std::string refusal =
      "ERROR :Closing Link: nickname[127.0.0.1]: 003 Server has reached the maximum number of "
      "clients (4)";
  LineClient fifth(live->chatPort());
  EXPECT_EQ(fifth.ReadLine(), refusal);
  EXPECT_TRUE(fifth.WaitClosed());
  EXPECT_EQ(DecodeOptions(live->dir().Read("options.dat"))->MaxChat, 2);

  live->dir().Write("tarvelon.toml", "max_chat_clients = 6\n");
  live->Call([this] { live->server().ReloadSettings(); });
  EXPECT_NE(live->Alerts().find("The setting max_chat_clients in tarvelon.toml changes at the "
                                "next start of the program."),
            std::string::npos);
  LineClient stillFifth(live->chatPort());
  EXPECT_EQ(stillFifth.ReadLine(), refusal);

  // The options dialog saves MaxChat and leaves the key and the limit alone.
  live->Call([this] {
    OptionsForm form{live->server().st.Options, "255", "3", "255", "", false};
    StoreOptions(live->server(), form);
    live->server().SaveOptions();
  });
  EXPECT_EQ(DecodeOptions(live->dir().Read("options.dat"))->MaxChat, 3);
  EXPECT_EQ(live->dir().Read("tarvelon.toml"), "max_chat_clients = 6\n");
  EXPECT_EQ(live->Call([this] { return live->server().st.ChatLimit(); }), 4);
}

TEST_F(NetworkTest, FullDirectoryTableRefusesWithoutTheFullStop) {
  Start([](ServerOptions& o) { o.MaxDir = 1; });
  LineClient a(live->dirPort());
  ASSERT_TRUE(WaitFor([&] {
    return live->Call([this] { return live->server().st.DirClients[1].InUse; });
  }));
  LineClient b(live->dirPort());
  EXPECT_EQ(b.ReadLine(),
            "ERROR :Closing Link: nickname[127.0.0.1]: 003 Server has reached the maximum number "
            "of clients (1)");
  EXPECT_TRUE(b.WaitClosed());
  EXPECT_TRUE(WaitFor([&] {
    return live->Alerts().find("Server Limit Reached [Directory Server]") != std::string::npos;
  }));
}

TEST_F(NetworkTest, TheLowestFreeSlotIsReusedFirst) {
  Start([](ServerOptions& o) { o.MaxChat = 3; });
  auto one = std::make_unique<LineClient>(live->chatPort());
  auto two = std::make_unique<LineClient>(live->chatPort());
  auto three = std::make_unique<LineClient>(live->chatPort());
  ASSERT_TRUE(WaitFor([&] { return ChatSlotInUse(3); }));
  two->Send("QUIT\r\n");
  EXPECT_EQ(two->ReadLine(), "ERROR :Closing Link");
  EXPECT_TRUE(two->WaitClosed());
  ASSERT_TRUE(WaitFor([&] { return !ChatSlotInUse(2); }));
  LineClient next(live->chatPort());
  next.Send("hello\r\n");
  ASSERT_TRUE(WaitChatLines(2));
  EXPECT_EQ(ChatLines().back(), (std::pair<int, std::string>{2, "hello"}));
}

TEST_F(NetworkTest, ArrivalsAreFramedIntoLines) {
  Start();
  struct Case {
    std::vector<std::string> sends;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases = {
      {{"NICK a\r\nUSER b c d :e\r\n"}, {"NICK a", "USER b c d :e"}},
      {{"NI", "CK joined\r\n"}, {"NICK joined"}},
      {{"\r\n\r\n"}, {"", ""}},
      {{"NICK a\x16" "b\r\n"}, {"NICK ab"}},
      {{"one\ntwo\n"}, {"one", "two"}},
  };
  for (const Case& c : cases) {
    LineClient client(live->chatPort());
    ASSERT_TRUE(WaitFor([&] { return ChatSlotInUse(1); }));
    for (const std::string& piece : c.sends) {
      client.Send(piece);
      std::this_thread::sleep_for(30ms);  // separate arrivals
    }
    ASSERT_TRUE(WaitChatLines(c.lines.size())) << c.sends[0];
    Lines got = ChatLines();
    std::vector<std::string> texts;
    for (auto& [slot, text] : got) texts.push_back(text);
    EXPECT_EQ(texts, c.lines) << c.sends[0];
    client.Send("QUIT\r\n");
    EXPECT_TRUE(client.WaitClosed());
    ASSERT_TRUE(WaitFor([&] { return !ChatSlotInUse(1); }));
    live->Call([this] { chat->lines.clear(); });
  }
}

TEST_F(NetworkTest, AnUnterminatedCommandIsServedAfterTheIdleDelay) {
  Start();
  LineClient client(live->chatPort());
  client.Send("ECHO lonely");
  EXPECT_EQ(client.ReadLine(2s), "lonely");
  EXPECT_EQ(ChatLines(), (Lines{{1, "ECHO lonely"}}));
}

// Unfinished lines of several connections wait under one timer, each for
// its own 250 ms; a rest past 8 KiB goes on at once as a line of its own.
TEST_F(NetworkTest, UnfinishedLinesWaitEachForItsOwnTimeOrTheirLimit) {
  Start();
  LineClient first(live->chatPort());
  ASSERT_TRUE(WaitFor([&] { return ChatSlotInUse(1); }));
  LineClient second(live->chatPort());
  ASSERT_TRUE(WaitFor([&] { return ChatSlotInUse(2); }));
  first.Send("ECHO one");
  std::this_thread::sleep_for(100ms);
  second.Send("ECHO two");
  EXPECT_EQ(first.ReadLine(2s), "one");
  EXPECT_EQ(second.ReadLine(2s), "two");

  // A rest past the line cap is cut there, and the rest of its line (which
  // used to become a line of its own) is dropped.
  std::string longRest(kMaxLineBytes + 100, 'x');
  first.Send(longRest);
  std::this_thread::sleep_for(50ms);  // well inside the 250 ms wait
  first.Send("tail\r\nECHO next\r\n");
  ASSERT_TRUE(WaitChatLines(4));
  Lines got = ChatLines();
  EXPECT_EQ(got[2], (std::pair<int, std::string>{1, std::string(kMaxLineBytes - 2, 'x')}));
  EXPECT_EQ(got[3], (std::pair<int, std::string>{1, "ECHO next"}));
  EXPECT_EQ(first.ReadLine(2s).value_or("").find(" 417 * :Input line was too long") != std::string::npos, true);
  EXPECT_EQ(first.ReadLine(2s), "next");
}

TEST_F(NetworkTest, LinesAfterAReleasingLineAreDropped) {
  Start();
  LineClient client(live->chatPort());
  client.Send("QUIT\r\nNICK ghost\r\n");
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(ChatLines(), (Lines{{1, "QUIT"}}));
}

TEST_F(NetworkTest, DebugLogShowsTrafficWithoutPasswordsOrKeys) {
  Start();
  LineClient chatClient(live->chatPort());
  chatClient.Send("OPER admin secret1\r\nJOIN #room key2\r\nECHO hi\r\n");
  EXPECT_EQ(chatClient.ReadLine(), "hi");
  LineClient dirClient(live->dirPort());
  dirClient.Send("CREATE GN #room owner3\r\nECHO there\r\n");
  EXPECT_EQ(dirClient.ReadLine(), "there");
  std::string debug = live->Debug();
  EXPECT_NE(debug.find("(C=1; incoming) OPER admin\r\n"), std::string::npos);
  EXPECT_NE(debug.find("(C=1; incoming) JOIN #room\r\n"), std::string::npos);
  EXPECT_NE(debug.find("(C=1; outgoing) hi\r\r\n"), std::string::npos);
  EXPECT_NE(debug.find("] CREATE GN\r\nECHO there\r\n\r\n"), std::string::npos);
  for (const char* secret : {"secret1", "key2", "owner3"}) {
    EXPECT_EQ(debug.find(secret), std::string::npos) << secret;
  }
}

TEST_F(NetworkTest, PeerCloseSendsAQuitLineWithAnEmptyReasonToTheRoom) {
  Start();
  LineClient leaver(live->chatPort()), stayer(live->chatPort()), other(live->chatPort());
  ASSERT_TRUE(WaitFor([&] { return ChatSlotInUse(3); }));
  live->Call([this] {
    ServerState& st = live->server().st;
    live->server().NameRoom(1, "#room");
    st.Rooms[1].Members = 3;
    const char* nicks[] = {"", "leaver", "stayer", "other"};
    for (int slot = 1; slot <= 3; ++slot) {
      live->server().SetChatNick(slot, nicks[slot]);
      st.ChatClients[slot].Ident = "ID" + std::to_string(slot) + "@GateKeeper";
      live->server().SetChatRoom(slot, "#Room", 1);
    }
  });
  leaver.Close();
  EXPECT_EQ(stayer.ReadLine(), ":leaver!ID1@GateKeeper QUIT :");
  EXPECT_EQ(other.ReadLine(), ":leaver!ID1@GateKeeper QUIT :");
  EXPECT_TRUE(WaitFor([&] { return !ChatSlotInUse(1); }));
  EXPECT_EQ(live->Call([this] { return live->server().st.Rooms[1].Members; }), 2);
  EXPECT_NE(live->Alerts().find("Client disconnecting from 127.0.0.1:"), std::string::npos);

  // The last members leaving clear the room.
  stayer.Close();
  other.Close();
  EXPECT_TRUE(WaitFor([&] {
    return live->Call([this] { return live->server().st.Rooms[1].Name.empty(); });
  }));
  EXPECT_NE(live->Debug().find("** Clearing room ID=1"), std::string::npos);
}

TEST_F(NetworkTest, StopServiceClosesEverythingSilentlyAndStartListensAgain) {
  Start();
  LineClient a(live->chatPort()), b(live->chatPort());
  ASSERT_TRUE(WaitFor([&] { return ChatSlotInUse(2); }));
  live->Call([this] {
    ServerState& st = live->server().st;
    live->server().NameRoom(1, "#room");
    st.Rooms[1].Members = 2;
    for (int slot = 1; slot <= 2; ++slot) {
      live->server().SetChatNick(slot, "n" + std::to_string(slot));
      live->server().SetChatRoom(slot, "#room", 1);
    }
  });
  uint16_t port = live->chatPort();
  live->Call([this] { live->server().StopService(); });
  EXPECT_EQ(a.ReadFor(300ms), "");  // closed without a word
  EXPECT_TRUE(a.WaitClosed());
  EXPECT_TRUE(b.WaitClosed());
  live->Call([this] {
    const ServerState& st = live->server().st;
    EXPECT_FALSE(st.ServiceRunning);
    EXPECT_TRUE(st.Rooms[1].Name.empty());
    EXPECT_FALSE(st.ChatClients[1].InUse);
    EXPECT_FALSE(st.ChatClients[2].InUse);
  });
  LineClient refused(port);
  EXPECT_FALSE(refused.connected());

  live->Call([this] { live->server().StartService(); });
  LineClient again(live->chatPort());
  again.Send("ECHO back\r\n");
  EXPECT_EQ(again.ReadLine(), "back");
}

class StatusSpy : public EngineObserver {
 public:
  void OnStatusText(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

TEST_F(NetworkTest, APortInUseLeavesTheServiceStoppedWithAnAlert) {
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  uint16_t taken = ntohs(address.sin_port);

  LiveEngine engine({}, [taken](EngineConfig& c) { c.chatPort = taken; });
  StatusSpy spy;
  engine.Call([&] {
    engine.server().SetObserver(&spy);
    EXPECT_FALSE(engine.server().st.ServiceRunning);  // the start in the fixture failed
    engine.server().StartService();
    EXPECT_FALSE(engine.server().st.ServiceRunning);
    engine.server().SetObserver(nullptr);
  });
  ::close(blocker);
  EXPECT_NE(engine.Alerts().find("The server could not listen on port " + std::to_string(taken)),
            std::string::npos);
  EXPECT_EQ(spy.texts.back(), "Service stopped.");
}

TEST_F(NetworkTest, AClientThatNeverReadsIsDroppedAndOthersGoOn) {
  Start();
  LineClient slow(live->chatPort());
  int small = 4096;
  ::setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  LineClient fine(live->chatPort());
  ASSERT_TRUE(WaitFor([&] { return ChatSlotInUse(2); }));
  slow.Send("FLOOD\r\n");
  EXPECT_TRUE(WaitFor([&] {
    return live->Alerts().find("SendQ exceeded") != std::string::npos;
  }));
  EXPECT_TRUE(WaitFor([&] { return !ChatSlotInUse(1); }));
  fine.Send("ECHO still here\r\n");
  EXPECT_EQ(fine.ReadLine(), "still here");
}

// The spare room a trim gives back (emptied output queues, the lists of a
// pass, the output workers' job lists) is room only: output queued when it is
// given back still leaves, and later output, longer than the kernel takes at
// once, arrives whole and in order, over the workers where ctest runs with them.
TEST_F(NetworkTest, OutputQueuedAroundAGivingBackOfSpareRoomArrivesWholeAndInOrder) {
  Start();
  constexpr int kClients = 20;  // above the count from which a pass is spread over the workers
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<LineClient>(live->chatPort()));
    clients.back()->Send("ECHO " + std::to_string(i) + "\r\n");
    ASSERT_EQ(clients.back()->ReadLine(), std::to_string(i));
  }
  std::vector<int> slotOf(kClients);
  for (const auto& [slot, line] : ChatLines()) slotOf[std::stoi(line.substr(5))] = slot;
  constexpr int kLines = 300;  // of 1000 bytes: more than a socket takes at once
  live->Call([&] {
    Server& server = live->server();
    server.transport().ReleaseSpareMemory();
    for (int slot : slotOf) server.SendToChatClient("first\r\n", slot);
    server.transport().ReleaseSpareMemory();  // while "first" waits in the queues
  });
  for (auto& client : clients) EXPECT_EQ(client->ReadLine(), "first");
  live->Call([&] {
    Server& server = live->server();
    server.transport().ReleaseSpareMemory();
    for (int i = 0; i < kLines; ++i) {
      for (int slot : slotOf) server.SendToChatClient(BulkLine(i), slot);
    }
  });
  for (int c = 0; c < kClients; ++c) {
    for (int i = 0; i < kLines; ++i) {
      auto line = clients[c]->ReadLine();
      ASSERT_TRUE(line) << "client " << c << " line " << i;
      ASSERT_EQ(*line + "\r\n", BulkLine(i)) << "client " << c;
    }
  }
}

// Output the kernel does not take at once waits for writability, leaves in
// order, and all of it before the socket of a closed slot closes.
TEST_F(NetworkTest, QueuedOutputBeyondTheSocketBufferLeavesInOrderBeforeTheClose) {
  Start();
  LineClient client(live->chatPort());
  ASSERT_TRUE(WaitFor([&] { return ChatSlotInUse(1); }));
  // Small buffers on both ends, so the kernel soon takes no more.
  int small = 4096;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  int server = ServerSocketOf(client);
  ASSERT_GE(server, 0);
  ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  client.Send("BULK AND CLOSE\r\n");
  ASSERT_TRUE(WaitFor([&] { return !ChatSlotInUse(1); }));
  std::this_thread::sleep_for(100ms);  // let the server meet a full socket buffer
  for (int i = 0; i < kBulkLines; ++i) {
    std::string expected = BulkLine(i);
    expected.resize(expected.size() - 2);
    ASSERT_EQ(client.ReadLine(), expected) << "line " << i;
  }
  EXPECT_TRUE(client.WaitClosed());
}

// A connection whose reading is off is not read; its bytes wait in the kernel
// and are handled, in order, once reading is on again.
TEST_F(NetworkTest, AConnectionNotReadKeepsItsBytesUntilReadingResumes) {
  Start();
  LineClient client(live->chatPort());
  client.Send("PAUSE\r\n");
  ASSERT_TRUE(WaitChatLines(1));
  client.Send("ECHO held\r\nECHO back\r\n");
  std::this_thread::sleep_for(100ms);  // the bytes are in the server's kernel buffer by now
  EXPECT_EQ(ChatLines(), (Lines{{1, "PAUSE"}}));
  live->Call([this] { live->server().transport().SetReading(Side::Chat, 1, true); });
  EXPECT_EQ(client.ReadLine(), "held");
  EXPECT_EQ(client.ReadLine(), "back");
  // Off and on again while nothing waits: reading simply goes on.
  live->Call([this] {
    live->server().transport().SetReading(Side::Chat, 1, false);
    live->server().transport().SetReading(Side::Chat, 1, true);
  });
  client.Send("ECHO again\r\n");
  EXPECT_EQ(client.ReadLine(), "again");
}

// The peer's close can come in the same readiness as its last bytes: the
// read that takes the bytes is short, and no later edge tells of the close.
TEST_F(NetworkTest, APeerThatClosesRightAfterItsLastLineFreesItsSlot) {
  Start();
  // The line and the close wait in the kernel while reading is paused.
  LineClient held(live->chatPort());
  held.Send("PAUSE\r\n");
  ASSERT_TRUE(WaitChatLines(1));
  held.Send("NOOP unread\r\n");
  ::shutdown(held.fd(), SHUT_WR);
  std::this_thread::sleep_for(100ms);
  // And read as they come, the close often in the same readiness.
  LineClient sender(live->chatPort());
  ASSERT_TRUE(WaitFor([&] { return ChatSlotInUse(2); }));
  sender.Send("NOOP last\r\n");
  ::shutdown(sender.fd(), SHUT_WR);
  ASSERT_TRUE(WaitFor([&] { return !ChatSlotInUse(2); }, 2s));
  live->Call([this] { live->server().transport().SetReading(Side::Chat, 1, true); });
  EXPECT_TRUE(WaitFor([&] { return !ChatSlotInUse(1); }, 2s));
  EXPECT_EQ(ChatLines(), (Lines{{1, "PAUSE"}, {2, "NOOP last"}, {1, "NOOP unread"}}));
}

TEST(OutputThreads, TheSettingIsKeptWithinTheCoresAndMinusOnePicksFromThem) {
  struct Case {
    int setting;
    unsigned cores;
    int workers;
  };
  for (Case c : {Case{0, 16, 0}, Case{3, 16, 3}, Case{64, 4, 3}, Case{5, 1, 0}, Case{-1, 1, 0},
                 Case{-1, 2, 0}, Case{-1, 4, 2}, Case{-1, 6, 3}, Case{-1, 15, 4}}) {
    EXPECT_EQ(ResolveOutputThreads(c.setting, c.cores), c.workers)
        << c.setting << " on " << c.cores << " cores";
  }
}

// With workers, a pass to few connections is written on the engine thread
// and one to many by the workers; passes of both kinds, one after another
// to one connection (the next often while the last one's job is still out,
// or has just ended on its worker), leave whole and in order.
TEST_F(NetworkTest, PassesWrittenOnTheEngineAndByWorkersLeaveInOrder) {
  Start({}, [](EngineConfig& config) { config.spreadWritesFrom = 2; });
  LineClient client(live->chatPort());
  LineClient other(live->chatPort());
  client.Send("ECHO hello\r\n");
  ASSERT_EQ(client.ReadLine(), "hello");
  other.Send("ECHO other\r\n");
  ASSERT_EQ(other.ReadLine(), "other");
  const int slot = ChatLines().at(0).first;
  const int otherSlot = ChatLines().at(1).first;
  constexpr int kSteps = 60;
  const std::string big(5000, 'b');
  // Steps 0 and 1 of every three go to both clients (the workers'; step 0
  // one text, which may end on its worker), step 2 to the one alone (the
  // engine's).
  std::vector<std::string> expected;
  for (int step = 0; step < kSteps; ++step) {
    if (step % 3 == 0) expected.push_back(std::to_string(step) + big);
    if (step % 3 == 1) {
      for (int i = 0; i < 10; ++i) expected.push_back(BulkLine(step * 10 + i).substr(0, 998));
    }
    if (step % 3 == 2) expected.push_back("light " + std::to_string(step));
  }
  // Each step runs after the pass the one before queued (posted behind it).
  auto step = std::make_shared<std::function<void(int)>>();
  *step = [this, slot, otherSlot, big, weak = std::weak_ptr(step)](int n) {
    if (n == kSteps) return;
    Server& server = live->server();
    for (int to : {slot, otherSlot}) {
      if (n % 3 == 0) server.SendToChatClient(std::to_string(n) + big + "\r\n", to);
      if (n % 3 == 1) {
        for (int i = 0; i < 10; ++i) server.SendToChatClient(BulkLine(n * 10 + i), to);
      }
    }
    if (n % 3 == 2) server.SendToChatClient("light " + std::to_string(n) + "\r\n", slot);
    asio::post(server.io(), [weak, n] {
      if (auto next = weak.lock()) (*next)(n + 1);
    });
  };
  live->Call([&] { (*step)(0); });
  for (size_t i = 0; i < expected.size(); ++i) {
    auto line = client.ReadLine();
    ASSERT_TRUE(line) << "line " << i;
    ASSERT_EQ(*line, expected[i]) << "line " << i;
  }
  // The other client got its 300 kB too (under the SendQ rule, unread).
  EXPECT_EQ(other.ReadLine(), "0" + big);
}

// The key output_threads reaches the network (ctest runs these tests with
// 0 and with 3).
TEST_F(NetworkTest, TheNetworkHasTheOutputWorkersTheSettingAsks) {
  const char* writers = std::getenv("TARVELON_TEST_OUTPUT_THREADS");
  if (!writers) GTEST_SKIP() << "run without TARVELON_TEST_OUTPUT_THREADS";
  Start();
  int expected = ResolveOutputThreads(std::atoi(writers), std::thread::hardware_concurrency());
  int workers = live->Call([this] {
    return dynamic_cast<Network&>(live->engine().connections().sockets()).outputWorkers();
  });
  EXPECT_EQ(workers, expected);
}

}  // namespace
}  // namespace tarvelon
