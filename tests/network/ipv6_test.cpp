// IPv6 clients: the listeners on ::, the per-address limits by /64, the
// address written into lines, and the directory's answer to an IPv6 client.
// Over real sockets on ::1, and on addresses of one /64 in a network
// namespace the test makes (skipped where neither can be had).

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/address_limits.h"
#include "core/client_address.h"
#include "core/text.h"
#include "tests/chat/live_clients.h"

extern char** environ;

namespace tarvelon::testing {
namespace {

using namespace std::chrono_literals;

// Lines for tarvelon.toml, written before the engine reads it.
std::function<void(EngineConfig&)> WithSettings(std::string lines) {
  return [lines](EngineConfig& config) {
    std::ofstream(config.dataFolder + "/tarvelon.toml", std::ios::app) << lines;
  };
}

TEST(ClientAddress, KeysLoopbackAndWordsOfIpv4AndIpv6Literals) {
  struct Case {
    const char* address;
    const char* key;
    bool loopback;
    const char* word;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7", false, "192.0.2.7"},
      {"127.0.0.2", "127.0.0.2", true, "127.0.0.2"},
      {"::1", "::/64", true, "0::1"},
      {"::ffff:192.0.2.7", "192.0.2.7", false, "0::ffff:192.0.2.7"},
      {"::ffff:127.0.0.1", "127.0.0.1", true, "0::ffff:127.0.0.1"},
      {"2001:db8:1:2::7", "2001:db8:1:2::/64", false, "2001:db8:1:2::7"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64", false,
       "2001:db8:1:2:ffff:ffff:ffff:ffff"},
      {"2001:db8:1:3::7", "2001:db8:1:3::/64", false, "2001:db8:1:3::7"},
      {"fe80::1", "fe80::/64", false, "fe80::1"},
      {"not an address", "not an address", false, "not an address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressLimitKey(c.address), c.key) << c.address;
    EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;
    EXPECT_EQ(AddressAsWord(c.address), c.word) << c.address;
  }
  EXPECT_EQ(AddressWithPort("::1", 4000), "[::1]:4000");
  EXPECT_EQ(AddressWithPort("192.0.2.7", 4000), "192.0.2.7:4000");
  // The masked ident of ::1 is a word that does not start with ':'.
  EXPECT_EQ(MaskIP("::1"), MaskIP("0::1"));
  EXPECT_EQ(MaskIP("::1").front(), MaskIP("0").front());
  EXPECT_EQ(MaskIP("192.0.2.7"), MaskIP("192.0.2.7"));
}

TEST(ClientAddress, LimitsCountAnIpv6ClientByItsSlash64AndAMappedOneAsIpv4) {
  AddressLimits limits;
  limits.Add(Side::Chat, "2001:db8:1:2::7");
  limits.AddSocket("2001:db8:1:2::8");
  EXPECT_FALSE(limits.Allows(Side::Chat, "2001:db8:1:2:abcd::1", 2, false));
  EXPECT_TRUE(limits.Allows(Side::Chat, "2001:db8:1:3::7", 2, false));
  limits.Remove(Side::Chat, "2001:db8:1:2::9");  // another address of the same /64
  EXPECT_TRUE(limits.Allows(Side::Chat, "2001:db8:1:2::7", 2, false));

  limits.Add(Side::Directory, "::ffff:192.0.2.7");
  EXPECT_EQ(limits.Count(Side::Directory, "192.0.2.7"), 1);
  EXPECT_TRUE(limits.Allows(Side::Directory, "::1", 1, false));  // the loopback is exempt
  limits.Add(Side::Directory, "::1");
  EXPECT_FALSE(limits.Allows(Side::Directory, "::1", 1, true));
}

TEST(Ipv6, AClientOverLoopbackChatsWithAnIpv4ClientInOneRoom) {
  REQUIRE_IPV6_LOOPBACK();
  LiveEngine engine;
  CreateRoomOnDirectory(engine, "%#Lobby");
  LineClient six(engine.chatPort(), "", "::1");
  ASSERT_TRUE(six.connected());
  LineClient four(engine.chatPort());
  RegisterIrc(six, "xavier");
  RegisterMsn(four, "IRC8", "ella");
  for (LineClient* member : {&four, &six}) {
    member->Send("JOIN %#Lobby\r\n");
    ASSERT_NE(LineWith(*member, " 366 "), "");
  }
  // The IPv6 client's ident is its masked address, a word without a leading ':'.
  const std::string ident = MaskIP("::1") + "@GateKeeper";
  EXPECT_NE(LineWith(four, ":xavier!" + ident + " JOIN"), "") << ident;
  six.Send("PRIVMSG %#Lobby :over six\r\n");
  EXPECT_NE(LineWith(four, ":xavier!" + ident + " PRIVMSG %#Lobby :over six"), "");
  four.Send("PRIVMSG %#Lobby :over four\r\n");
  EXPECT_NE(LineWith(six, "PRIVMSG %#Lobby :over four"), "");

  six.Send("WHO %#Lobby\r\n");
  EXPECT_NE(LineWith(six, " 352 xavier %#Lobby " + MaskIP("::1") + " GateKeeper "), "");
  six.Send("USERHOST xavier\r\n");
  // The address shown as a host never starts with a colon.
  const std::string userhost = LineWith(six, " 302 xavier :xavier=+");
  EXPECT_TRUE(userhost.ends_with("@0::1")) << userhost;
  six.Send("QUIT :bye\r\n");
  EXPECT_NE(LineWith(six, "ERROR :Closing Link: xavier[::1] (Quit: bye)"), "");
  EXPECT_NE(LineWith(four, ":xavier!" + ident + " QUIT :bye"), "");
  EXPECT_TRUE(WaitFor([&] {
    return engine.Alerts().find("Client connecting from [::1]:") != std::string::npos;
  }));
}

TEST(Ipv6, ABanNamesAnIpv6ClientByItsMaskedIdent) {
  REQUIRE_IPV6_LOOPBACK();
  LiveEngine engine;
  AddGeneralCategory(engine);  // where a plain client's JOIN makes its room
  LineClient owner(engine.chatPort()), six(engine.chatPort(), "", "::1");
  RegisterIrc(owner, "owner");
  RegisterIrc(six, "xavier");
  owner.Send("JOIN #bans\r\n");
  ASSERT_NE(LineWith(owner, " 366 "), "");
  owner.Send("MODE #bans +b *!" + MaskIP("0::1") + "@*\r\n");
  ASSERT_NE(LineWith(owner, " MODE #bans +b *!" + MaskIP("0::1") + "@*"), "");
  six.Send("JOIN #bans\r\n");
  EXPECT_NE(LineWith(six, " 474 "), "");
}

TEST(Ipv6, BindIpv6DecidesWhetherTheDirectoryAndChatListenOnIpv6) {
  REQUIRE_IPV6_LOOPBACK();
  for (bool bind : {true, false}) {
    LiveEngine engine({}, WithSettings(std::string("bind_ipv6 = ") + (bind ? "true" : "false") +
                                       "\n"));
    for (Side side : {Side::Directory, Side::Chat}) {
      const uint16_t port = side == Side::Chat ? engine.chatPort() : engine.dirPort();
      LineClient six(port, "", "::1");
      EXPECT_EQ(six.connected(), bind) << "bind_ipv6 " << bind;
      LineClient four(port);
      EXPECT_TRUE(four.connected());
      const auto state =
          engine.Call([&] { return engine.server().transport().Ipv6ListenerOf(side).state; });
      EXPECT_EQ(state, bind ? Ipv6Listening::State::Open : Ipv6Listening::State::NotAsked);
    }
  }
}

TEST(Ipv6, ThePerAddressLimitCountsTheLoopbacksIpv6Connections) {
  REQUIRE_IPV6_LOOPBACK();
  LiveEngine engine({}, WithSettings("connections_per_address = 2\nlimit_loopback = true\n"));
  LineClient first(engine.chatPort(), "", "::1"), second(engine.chatPort(), "", "::1");
  RegisterIrc(first, "one");
  RegisterIrc(second, "two");
  LineClient third(engine.chatPort(), "", "::1");
  EXPECT_NE(LineWith(third, "ERROR :Closing Link: nickname[::1]: Too many connections"), "");
  EXPECT_TRUE(third.WaitClosed());
  // 127.0.0.1 is another address.
  LineClient four(engine.chatPort());
  RegisterIrc(four, "four");
}

TEST(Ipv6, FindsAnswersAnIpv6ClientWithTheChatServersIpv6AddressUnlessStrict) {
  REQUIRE_IPV6_LOOPBACK();
  struct Case {
    bool strict;
    const char* serverIP;
    const char* ipv6Answer;  // the 613 address of a client on ::1
  };
  const Case cases[] = {
      {false, "", "0::1"},
      {false, "198.51.100.1", "0::1"},
      {true, "", "127.0.0.1"},
      {true, "198.51.100.1", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    LiveEngine engine({}, WithSettings(std::string("strict_dialect = ") +
                                       (c.strict ? "true" : "false") + "\n"));
    CreateRoomOnDirectory(engine, "%#Lobby");
    engine.Call([&] { engine.server().st.ServerIP = c.serverIP; });
    LineClient six(engine.dirPort(), "", "::1");
    six.Send("FINDS %#lobby\r\n");
    EXPECT_EQ(LineWith(six, " 613 "), std::string(":dir.test 613 nickname :") + c.ipv6Answer +
                                          " 6668")
        << "strict " << c.strict << ", ServerIP " << c.serverIP;
    // An IPv4 client's answer is as it always was.
    LineClient four(engine.dirPort());
    four.Send("FINDS %#lobby\r\n");
    EXPECT_EQ(LineWith(four, " 613 "), ":dir.test 613 nickname :127.0.0.1 6668");

    // The MSN form of CREATE answers alike and never keeps an IPv6 address
    // as ServerIP, the address every MSN client is told.
    engine.Call([&] { engine.server().st.ServerIP = ""; });
    six.Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nNICK maker6\r\n"
             "CREATE GN %#Six t nt 0 0 0 k\r\n");
    EXPECT_EQ(LineWith(six, " 613 "),
              std::string(":dir.test 613 maker6 :") + (c.strict ? "127.0.0.1" : "0::1") + " 6668");
    EXPECT_EQ(engine.Call([&] { return engine.server().st.ServerIP; }), "");
  }
}

// --- Addresses of one /64 in a network namespace ---------------------------------------

// Runs `body` on a thread of its own in a new network namespace whose
// loopback is up with `addresses` (each a /64); the threads and sockets
// that `body` makes stay in it. False when no namespace can be made here.
bool InNetworkNamespace(const std::vector<std::string>& addresses,
                        const std::function<void()>& body) {
  bool made = false;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    auto run = [](std::vector<std::string> args) {
      for (const char* ip : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(ip, X_OK) != 0) continue;
        std::vector<char*> argv = {const_cast<char*>(ip)};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int status = 0;
        if (::posix_spawn(&pid, ip, nullptr, nullptr, argv.data(), environ) != 0) return false;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
      }
      return false;
    };
    if (!run({"link", "set", "lo", "up"})) return;
    for (const std::string& address : addresses) {
      if (!run({"-6", "addr", "add", address + "/64", "dev", "lo", "nodad"})) return;
    }
    made = true;
    body();
  }).join();
  return made;
}

TEST(Ipv6, TwoAddressesOfOneSlash64CountAsOneAddress) {
  const bool made = InNetworkNamespace({"fd00::1", "fd00::2", "fd00:0:0:1::1"}, [] {
    LiveEngine engine({}, WithSettings("connections_per_address = 2\n"));
    LineClient first(engine.chatPort(), "fd00::1", "fd00::1");
    LineClient second(engine.chatPort(), "fd00::2", "fd00::1");
    RegisterIrc(first, "one");
    RegisterIrc(second, "two");
    LineClient third(engine.chatPort(), "fd00::2", "fd00::1");
    EXPECT_NE(LineWith(third, "ERROR :Closing Link: nickname[fd00::2]: Too many connections"),
              "");
    // Another /64 is another address.
    LineClient other(engine.chatPort(), "fd00:0:0:1::1", "fd00::1");
    RegisterIrc(other, "other");
    EXPECT_TRUE(WaitFor([&] {
      return engine.Alerts().find("Too many connections from fd00::2") != std::string::npos;
    }));

    // A client of another machine is told the chat server's IPv6 address,
    // the address it reached the directory on.
    CreateRoomOnDirectory(engine, "%#Lobby");
    engine.Call([&] { engine.server().st.ServerIP = "198.51.100.1"; });
    LineClient remote(engine.dirPort(), "fd00:0:0:1::1", "fd00::1");
    remote.Send("FINDS %#lobby\r\n");
    EXPECT_EQ(LineWith(remote, " 613 "), ":dir.test 613 nickname :fd00::1 6668");
    // With the strict dialect it is told ServerIP, as an IPv4 client is.
    Configure(engine, [](ExtendedSettings& settings) { settings.strictDialect = true; });
    remote.Send("FINDS %#lobby\r\n");
    EXPECT_EQ(LineWith(remote, " 613 "), ":dir.test 613 nickname :198.51.100.1 6668");
  });
  if (!made) GTEST_SKIP() << "no network namespace with IPv6 can be made here";
}

}  // namespace
}  // namespace tarvelon::testing
