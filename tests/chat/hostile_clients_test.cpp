// Hostile and broken clients over real sockets: connections per address,
// registration and idle timeouts, flood control. The limits are set short
// through the settings, so no test waits long.

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "tests/chat/chat_fixture.h"
#include "tests/chat/live_clients.h"

namespace tarvelon::testing {
namespace {

using namespace std::chrono_literals;

// The token bucket and grace of the flood tests.
void ConfigureFlood(LiveEngine& engine, int burst, double rate, int grace = 30) {
  Configure(engine, [&](ExtendedSettings& x) {
    x.floodBurst = burst;
    x.floodRate = rate;
    x.floodGrace = grace;
  });
}

int Occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// --- Connections per address -------------------------------------------------------

struct ServerSide {
  Side side;
  const char* alertTag;
};

// Whether a connection is served: a full registration on the chat port, the
// welcome on the directory port.
bool Served(LineClient& client, Side side, const std::string& nick) {
  if (side == Side::Chat) {
    client.Send("NICK " + nick + "\r\nUSER " + nick + " 0 * :Real\r\n");
    return !LineWith(client, "PING :").empty();
  }
  client.Send("IRCVERS IRC7 MSN-OCX!8\r\nNICK " + nick + "\r\n");
  return !LineWith(client, " 001 " + nick + " ").empty();
}

TEST(HostileClients, TheEleventhConnectionFromOneAddressIsRefusedOthersStillGetIn) {
  for (ServerSide s : {ServerSide{Side::Chat, "[Chat Server]"},
                       ServerSide{Side::Directory, "[Directory Server]"}}) {
    SCOPED_TRACE(s.alertTag);
    LiveEngine engine;
    Configure(engine, [](ExtendedSettings& x) { x.limitLoopback = true; });
    const uint16_t port = s.side == Side::Chat ? engine.chatPort() : engine.dirPort();
    std::vector<std::unique_ptr<LineClient>> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(std::make_unique<LineClient>(port));

    for (int attempt = 0; attempt < 3; ++attempt) {
      LineClient refused(port);
      EXPECT_EQ(refused.ReadLine(),
                "ERROR :Closing Link: nickname[127.0.0.1]: Too many connections from your address");
      EXPECT_TRUE(refused.WaitClosed());
    }
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(Served(*ten[i], s.side, "user" + std::to_string(i)));

    LineClient other(port, "127.0.0.2");
    EXPECT_TRUE(Served(other, s.side, "other"));
    // One alert for the address, however many attempts.
    EXPECT_EQ(Occurrences(engine.Alerts(), "A client could not connect: Too many connections from "
                                           "127.0.0.1 " + std::string(s.alertTag)),
              1);

    // A connection that leaves makes room for the next one.
    ten[0]->Close();
    EXPECT_TRUE(WaitFor([&] {
      LineClient again(port);
      return Served(again, s.side, "again");
    }));
  }
}

TEST(HostileClients, LoopbackIsExemptUnlessTheSettingSaysOtherwise) {
  LiveEngine engine;
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 12; ++i) clients.push_back(std::make_unique<LineClient>(engine.chatPort()));
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(Served(*clients[i], Side::Chat, "loop" + std::to_string(i))) << i;
  }
}

// --- Timeouts -----------------------------------------------------------------------

TEST(HostileClients, SilentConnectionsAreClosedAtTheirTimeoutOthersStay) {
  LiveEngine engine;
  Configure(engine, [](ExtendedSettings& x) {
    x.registrationTimeout = 1;
    x.directoryIdleTimeout = 1;
  });
  CreateRoomOnDirectory(engine, "%#Timeouts");
  LineClient idleChat(engine.chatPort()), registered(engine.chatPort());
  LineClient idleDir(engine.dirPort());
  RegisterIrc(registered, "ontime");
  registered.Send("JOIN %#Timeouts\r\n");
  ASSERT_NE(LineWith(registered, " 366 "), "");

  EXPECT_EQ(LineWith(idleChat, "ERROR", 4s),
            "ERROR :Closing Link: nickname[127.0.0.1]: Registration timed out");
  EXPECT_TRUE(idleChat.WaitClosed());
  EXPECT_EQ(LineWith(idleDir, "ERROR", 4s),
            "ERROR :Closing Link: nickname[127.0.0.1]: Idle timeout");
  EXPECT_TRUE(idleDir.WaitClosed());

  // A directory client that keeps talking, and a registered chat client,
  // are still served after several timeouts.
  LineClient activeDir(engine.dirPort());
  activeDir.Send("IRCVERS IRC7 MSN-OCX!8\r\nNICK talker\r\n");
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(400ms);
    activeDir.Send("VERSION\r\n");
  }
  EXPECT_EQ(activeDir.ReadFor(300ms).find("ERROR"), std::string::npos);
  registered.Send("VERSION\r\n");
  EXPECT_NE(LineWith(registered, " 351 ontime "), "");
  EXPECT_NE(engine.Alerts().find("Client 1 of the chat server was disconnected: Registration "
                                 "timed out"),
            std::string::npos);
}

// --- Dead peers ------------------------------------------------------------------------

constexpr const char* kInNamespace = "TARVELON_IN_NET_NAMESPACE";

// Runs the current test again in a fresh user and network namespace, where
// it may drop packets; its output, and whether it passed.
std::pair<std::string, int> RunInNamespace() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {"", -1};
  std::string command = std::string("unshare -rn env ") + kInNamespace + "=1 '" + self +
                        "' --gtest_filter=" +
                        test->test_suite_name() + "." + test->name() + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char chunk[4096];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  return {output, ::pclose(pipe)};
}

bool BringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", "lo");
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

uint16_t LocalPort(const LineClient& client) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &size);
  return ntohs(local.sin_port);
}

// A peer whose packets stop arriving leaves its room with the QUIT line of
// a timed-out connection: a silent one when keepalive gives up, and one with
// output it never acknowledges (a busy room) within the same bound, where
// keepalive alone would wait for the kernel's retransmissions to end.
void VanishingPeerLeavesItsRoom(bool unacknowledgedOutput) {
  if (!std::getenv(kInNamespace)) {
    if (std::system("command -v unshare >/dev/null && command -v nft >/dev/null") != 0) {
      GTEST_SKIP() << "unshare or nft is not installed";
    }
    auto [output, status] = RunInNamespace();
    if (output.find("[==========]") == std::string::npos) {
      GTEST_SKIP() << "no user and network namespace here: " << output;
    }
    if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
    EXPECT_EQ(status, 0) << output;
    return;
  }
  if (!BringLoopbackUp()) GTEST_SKIP() << "the namespace's loopback cannot be brought up";
  LiveEngine engine;
  Configure(engine, [](ExtendedSettings& x) {
    x.keepaliveIdle = 1;
    x.keepaliveInterval = 1;
    x.keepaliveCount = 2;
  });
  CreateRoomOnDirectory(engine, "%#Dead");
  LineClient vanishing(engine.chatPort()), staying(engine.chatPort());
  RegisterIrc(vanishing, "vanish");
  RegisterIrc(staying, "stay");
  for (LineClient* member : {&vanishing, &staying}) {
    member->Send("JOIN %#Dead\r\n");
    ASSERT_NE(LineWith(*member, " 366 "), "");
  }
  ASSERT_NE(LineWith(vanishing, ":stay!"), "");  // all it was sent has arrived
  // From now on nothing the vanishing client sends reaches the server.
  const std::string rule = "nft add table inet dead && nft add chain inet dead in "
                           "'{ type filter hook input priority 0; }' && nft add rule inet dead "
                           "in tcp sport " + std::to_string(LocalPort(vanishing)) + " drop";
  if (std::system(rule.c_str()) != 0) GTEST_SKIP() << "nft cannot add the drop rule here";
  if (unacknowledgedOutput) staying.Send("PRIVMSG %#Dead :still there?\r\n");
  std::string quit = LineWith(staying, " QUIT :", 15s);
  EXPECT_TRUE(quit.starts_with(":vanish!")) << quit;
  EXPECT_TRUE(quit.ends_with(" QUIT :Connection timed out")) << quit;
  staying.Send("VERSION\r\n");
  EXPECT_NE(LineWith(staying, " 351 stay "), "");
}

TEST(HostileClients, APeerThatVanishesWithoutAFinLeavesItsRoomWhenKeepaliveGivesUp) {
  VanishingPeerLeavesItsRoom(false);
}

TEST(HostileClients, APeerThatVanishesWithOutputUnacknowledgedLeavesInTheSameTime) {
  VanishingPeerLeavesItsRoom(true);
}

// --- Flood control ---------------------------------------------------------------------

// Three registered clients in one room: the flooder, a reader and a talker.
struct FloodRoom {
  explicit FloodRoom(LiveEngine& engine)
      : flooder(engine.chatPort()), reader(engine.chatPort()), talker(engine.chatPort()) {
    CreateRoomOnDirectory(engine, "%#Flood");
    RegisterIrc(flooder, "flooder");
    RegisterIrc(reader, "reader");
    RegisterIrc(talker, "talker");
    for (LineClient* member : {&flooder, &reader, &talker}) {
      member->Send("JOIN %#Flood\r\n");
      EXPECT_NE(LineWith(*member, " 366 "), "");
    }
    EXPECT_NE(LineWith(reader, ":talker!"), "");  // the last join
  }
  std::string Burst(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "PRIVMSG %#Flood :line " + std::to_string(i) + "\r\n";
    return text;
  }
  LineClient flooder, reader, talker;
};

// Reads the flooder's lines at the reader; checks they are all there, in order.
// Returns where among them the talker's line came (-1: not seen).
int ReadFlood(LineClient& reader, int lines) {
  int next = 0;
  int talkerAt = -1;
  while (next < lines) {
    std::optional<std::string> line = reader.ReadLine(10s);
    if (!line) break;
    if (line->find(":talker!") == 0) {
      talkerAt = next;
      continue;
    }
    if (line->find(" PRIVMSG %#Flood :line ") == std::string::npos) continue;
    EXPECT_TRUE(line->ends_with(":line " + std::to_string(next))) << *line;
    ++next;
  }
  EXPECT_EQ(next, lines);
  return talkerAt;
}

TEST(HostileClients, AThousandLinesArriveInOrderAtTheBudgetedRateOthersAreNotDelayed) {
  LiveEngine engine;
  constexpr int kLines = 1000;
  constexpr double kRate = 400;
  ConfigureFlood(engine, 10, kRate);
  FloodRoom room(engine);
  auto start = std::chrono::steady_clock::now();
  room.flooder.Send(room.Burst(kLines));
  std::this_thread::sleep_for(100ms);
  room.talker.Send("PRIVMSG %#Flood :from the talker\r\n");
  int talkerAt = ReadFlood(room.reader, kLines);
  auto took = std::chrono::steady_clock::now() - start;
  // The budget: the burst at once, then kRate lines a second.
  EXPECT_GE(took, std::chrono::milliseconds(static_cast<int>((kLines - 10) / kRate * 1000 * 0.9)));
  ASSERT_GE(talkerAt, 0);
  EXPECT_LT(talkerAt, kLines / 2);  // long before the flood is through
  // Nothing was dropped or cut, and the flooder is still there.
  room.flooder.Send("VERSION\r\n");
  EXPECT_NE(LineWith(room.flooder, " 351 flooder "), "");
}

TEST(HostileClients, WithFloodControlOffEveryLineIsHandledAsItComes) {
  LiveEngine engine;
  Configure(engine, [](ExtendedSettings& x) { x.floodRate = 0; });
  FloodRoom room(engine);
  room.flooder.Send(room.Burst(1000));
  ReadFlood(room.reader, 1000);
  EXPECT_TRUE(engine.Call([&] {
    return engine.server().st.ChatClients[1].InUse;
  }));
}

TEST(HostileClients, AFlooderOverBudgetBeyondTheGraceIsClosedWithExcessFlood) {
  LiveEngine engine;
  ConfigureFlood(engine, 5, 20, 1);
  FloodRoom room(engine);
  room.flooder.Send(room.Burst(3000));
  EXPECT_NE(LineWith(room.flooder, "ERROR :Closing Link: flooder[127.0.0.1]: Excess Flood", 5s),
            "");
  EXPECT_TRUE(room.flooder.WaitClosed());
  std::string quit = LineWith(room.reader, " QUIT :", 5s);
  EXPECT_TRUE(quit.starts_with(":flooder!")) << quit;
  EXPECT_TRUE(quit.ends_with(" QUIT :Excess Flood")) << quit;
}

// A client that leaves while lines of it are held is released all the same,
// whether it closes or resets the connection.
TEST(HostileClients, AFlooderThatLeavesWhileHeldIsReleased) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    LiveEngine engine;
    ConfigureFlood(engine, 5, 20);
    FloodRoom room(engine);
    room.flooder.Send(room.Burst(40));
    std::this_thread::sleep_for(100ms);
    if (reset) {
      linger hard{1, 0};
      ::setsockopt(room.flooder.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    room.flooder.Close();
    EXPECT_NE(LineWith(room.reader, " QUIT :", 10s), "");
    EXPECT_TRUE(WaitFor([&] {
      return engine.Call([&] { return !engine.server().st.ChatClients[1].InUse; });
    }));
  }
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A held client whose peer is gone, while the room keeps writing to it: its
// socket is closed with its slot (writes after a failed one used to wait for
// ever, and the socket stayed open).
TEST(HostileClients, AHeldClientWhosePeerIsGoneLeavesNoSocketBehind) {
  LiveEngine engine;
  ConfigureFlood(engine, 5, 2, 1);
  FloodRoom room(engine);
  const int before = OpenDescriptors();
  room.flooder.Send(room.Burst(30));
  std::this_thread::sleep_for(200ms);
  linger hard{1, 0};
  ::setsockopt(room.flooder.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  room.flooder.Close();
  for (int i = 0; i < 4; ++i) {
    room.talker.Send("PRIVMSG %#Flood :still here " + std::to_string(i) + "\r\n");
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(LineWith(room.reader, " QUIT :", 10s).ends_with(" QUIT :Excess Flood"));
  // The flooder's own socket and the server's side of it are gone.
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == before - 2; }))
      << OpenDescriptors() << " open, " << before << " before";
}

// --- Every line costs -------------------------------------------------------------------

// Everything `client` receives until the server closes it (or the wait ends).
std::vector<std::string> LinesUntilClosed(LineClient& client, std::chrono::milliseconds wait) {
  using std::chrono::milliseconds;
  std::vector<std::string> lines;
  const auto end = std::chrono::steady_clock::now() + wait;
  for (milliseconds left = wait; left.count() > 0;
       left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now())) {
    std::optional<std::string> line = client.ReadLine(left);
    if (!line) break;
    lines.push_back(*line);
  }
  return lines;
}

// 300 lines in one write, from a connection of each kind: each side holds
// them at its budget, each command at its cost, and the backlog past the
// grace ends with "Excess Flood".
TEST(HostileClients, EveryLineCostsOnBothServersBeforeAndAfterTheNickname) {
  struct Case {
    const char* name;
    Side side;
    bool registered;    // a plain client with its nickname first
    const char* line;   // "<i>" becomes the line's number
    const char* answer;  // what each handled line draws
    bool inDebugLog;     // the answer is a debug line (a line the gate drops)
    int cost;
  };
  const Case cases[] = {
      {"directory, no nickname", Side::Directory, false, "VERSION", " 351 ", false, 1},
      {"directory CREATE, no nickname", Side::Directory, false,
       "CREATE GN %#r<i> t nt 0 0 0 k", " 613 ", false, 5},
      {"chat before NICK, answered", Side::Chat, false, "IRCX", " 800 ", false, 1},
      {"chat before NICK, dropped by the gate", Side::Chat, false, "VERSION",
       "** Bad nick (null), ignoring command", true, 1},
      {"chat, registered", Side::Chat, true, "VERSION", " 351 costly ", false, 1},
      {"chat JOIN, registered", Side::Chat, true, "JOIN %#none<i>", " 403 ", false, 2},
  };
  constexpr int kBurst = 10;
  constexpr double kRate = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveEngine engine;
    CreateRoomOnDirectory(engine, "%#Costs");  // makes the category GN
    // The registration is free, so the flood starts with a full bucket.
    ConfigureFlood(engine, kBurst, 0);
    LineClient flooder(c.side == Side::Chat ? engine.chatPort() : engine.dirPort());
    if (c.registered) RegisterIrc(flooder, "costly");
    ConfigureFlood(engine, kBurst, kRate, 1);
    std::string text;
    for (int i = 0; i < 300; ++i) {
      std::string line = c.line;
      if (size_t at = line.find("<i>"); at != std::string::npos) {
        line.replace(at, 3, std::to_string(i));
      }
      text += line + "\r\n";
    }
    flooder.Send(text);
    std::vector<std::string> lines = LinesUntilClosed(flooder, 8s);
    const std::string last = lines.empty() ? "" : lines.back();
    EXPECT_TRUE(last.starts_with("ERROR :Closing Link: ")) << last;
    EXPECT_TRUE(last.ends_with("[127.0.0.1]: Excess Flood")) << last;
    const int handled = c.inDebugLog ? Occurrences(engine.Debug(), c.answer) : [&] {
      int count = 0;
      for (const std::string& line : lines) count += line.find(c.answer) != std::string::npos;
      return count;
    }();
    // The burst, then the rate for the grace and a tick or two more.
    const int most = (kBurst + c.cost - 1) / c.cost + static_cast<int>(kRate * 3 / c.cost) + 1;
    EXPECT_GE(handled, 1);
    EXPECT_LE(handled, most);
  }
}

// The directory CREATE flood of one connection without a nickname: it makes
// no more rooms than its address may hold unjoined, and another user's
// CREATE is still served.
TEST(HostileClients, ACreateFloodLeavesTheRoomTableToOthers) {
  LiveEngine engine;
  CreateRoomOnDirectory(engine, "%#Before");
  ConfigureFlood(engine, 10, 100, 1);
  LineClient flooder(engine.dirPort(), "127.0.0.9");
  std::string text;
  for (int i = 0; i < 300; ++i) text += "CREATE GN %#r" + std::to_string(i) + " t nt 0 0 0 k\r\n";
  flooder.Send(text);
  std::vector<std::string> lines = LinesUntilClosed(flooder, 8s);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR :Closing Link: nickname[127.0.0.9]: Excess Flood");
  int made = 0, refused = 0;
  for (const std::string& line : lines) {
    made += line.find(" 613 ") != std::string::npos;
    refused += line.ends_with(" :The limit of channels has been reached");
  }
  EXPECT_EQ(made, 5);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(engine.Call([&] { return engine.server().CountRooms(); }), 1 + 5);

  LineClient other(engine.dirPort(), "127.0.0.20");
  other.Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nNICK other\r\n"
             "CREATE GN %#Mine topic nt 0 0 0 key\r\n");
  EXPECT_NE(LineWith(other, " 613 other "), "");
}

// A room made by CREATE on either port that nobody joins is freed at its
// timeout with an alert; a room made the same way and joined stays.
TEST(HostileClients, ARoomNobodyJoinsIsFreedAtItsTimeoutAJoinedOneStays) {
  struct Case {
    const char* name;
    Side side;
    const char* hello;   // the maker's first lines
    const char* create;  // "<room>" becomes the room's name
    const char* made;    // what the maker is answered
  };
  const Case cases[] = {
      {"directory, IRCX form", Side::Directory, "IRCVERS IRCX mIRC!6.1\r\nNICK maker\r\n",
       "CREATE <room> GN key", "has been created"},
      {"directory, MSN form", Side::Directory,
       "IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nNICK maker\r\n",
       "CREATE GN <room> topic nt 0 0 0 key", " 613 maker "},
      {"chat port", Side::Chat, "", "CREATE <room> GN key", "has been created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveEngine engine;
    CreateRoomOnDirectory(engine, "%#Category");
    Configure(engine, [](ExtendedSettings& x) { x.emptyRoomTimeout = 1; });
    LineClient maker(c.side == Side::Chat ? engine.chatPort() : engine.dirPort());
    if (c.side == Side::Chat) {
      RegisterIrc(maker, "maker");
    } else {
      maker.Send(c.hello);
    }
    for (const char* room : {"%#Unjoined", "%#Joined"}) {
      std::string line = c.create;
      line.replace(line.find("<room>"), 6, room);
      maker.Send(line + "\r\n");
      ASSERT_NE(LineWith(maker, c.made), "") << room;
    }
    LineClient member(engine.chatPort());
    RegisterIrc(member, "member");
    member.Send("JOIN %#Joined\r\n");
    ASSERT_NE(LineWith(member, " 366 member "), "");

    auto exists = [&](const char* room) {
      return engine.Call([&] { return engine.server().FindRoom(room) != 0; });
    };
    EXPECT_TRUE(exists("%#Unjoined"));
    EXPECT_TRUE(WaitFor([&] { return !exists("%#Unjoined"); }));
    EXPECT_TRUE(exists("%#Joined"));
    EXPECT_NE(engine.Alerts().find("The room %#Unjoined was freed: nobody joined it within 1 s "
                                   "(made from 127.0.0.1)"),
              std::string::npos);
    EXPECT_NE(engine.Debug().find("** Clearing room ID="), std::string::npos);
  }
}

// One address holds at most rooms_per_address rooms that nobody joined; the
// next CREATE gets the 999 of a full table, another address is served, and
// a join gives the address its place back.
TEST(HostileClients, OneAddressHoldsAtMostFiveRoomsNobodyJoined) {
  LiveEngine engine;
  CreateRoomOnDirectory(engine, "%#Category");
  Configure(engine, [](ExtendedSettings& x) { x.floodRate = 0; });
  LineClient maker(engine.dirPort(), "127.0.0.3");
  maker.Send("IRCVERS IRCX mIRC!6.1\r\nNICK maker\r\n");
  auto create = [](LineClient& client, const std::string& room) {
    client.Send("CREATE " + room + " GN key\r\n");
    std::optional<std::string> line;
    while ((line = client.ReadLine()) && line->find(" NOTICE ") == std::string::npos &&
           line->find(" 999 ") == std::string::npos) {
    }
    return line.value_or("");
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(create(maker, "%#Mine" + std::to_string(i)).find("has been created"),
              std::string::npos);
  }
  EXPECT_EQ(create(maker, "%#OneTooMany"),
            ":dir.test 999 maker :The limit of channels has been reached");

  LineClient neighbour(engine.dirPort(), "127.0.0.4");
  neighbour.Send("IRCVERS IRCX mIRC!6.1\r\nNICK neighbour\r\n");
  EXPECT_NE(create(neighbour, "%#Theirs").find("has been created"), std::string::npos);

  LineClient member(engine.chatPort());
  RegisterIrc(member, "member");
  member.Send("JOIN %#Mine0\r\n");
  ASSERT_NE(LineWith(member, " 366 member "), "");
  EXPECT_NE(create(maker, "%#OneMore").find("has been created"), std::string::npos);
}

// The bucket as the engine applies it, on the recording transport.
class FloodBudget : public ChatFixture {};

TEST_F(FloodBudget, StaffAreNotHeldOthersBeyondTheBurstAreWithOrWithoutANickname) {
  struct Case {
    const char* name;
    bool registered;
    bool staff;
    double rate;
    size_t handled;
    bool paused;
  };
  const Case cases[] = {
      {"registered", true, false, 1.0, 3, true},
      {"staff", true, true, 1.0, 12, false},
      {"before NICK", false, false, 1.0, 3, true},
      {"flood control off", true, false, 0.0, 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ExtendedSettings settings;
    settings.floodBurst = 3;
    settings.floodRate = c.rate;
    server().SetExtendedSettings(settings);
    if (c.registered) {
      RegisterIrc(1, "alice");
    } else {
      Connect(1);
    }
    if (c.staff) server().SetStaff(1, true, 3);
    debug.clear();
    std::string text;
    for (int i = 0; i < 12; ++i) text += "PING :" + std::to_string(i) + "\r\n";
    server().OnArrival(Side::Chat, 1, text, text.size());
    EXPECT_EQ(DebugStarting("(C=1; incoming) PING").size(), c.handled);
    EXPECT_EQ(transport().ReadingPaused(Side::Chat, 1), c.paused);
  }
}

}  // namespace
}  // namespace tarvelon::testing
