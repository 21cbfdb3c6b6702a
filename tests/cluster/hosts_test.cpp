// The network on hosts of their own: three NATS servers, two directories and
// three chat nodes, each a process in a network namespace of its own with
// its own address on one bridge and the standard ports, as on a real
// network. The test's clients connect from the bridge. A chat node is
// killed with SIGKILL, a NATS server too, and a chat node is cut off from
// the NATS servers by nftables while its clients still reach it.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/chat/live_clients.h"
#include "tests/cluster/bridged_hosts.h"
#include "tests/cluster/network_clients.h"
#include "tests/support/programs.h"
#include "tests/support/test_support.h"

namespace tarvelon::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kDirectory = 6667;
constexpr uint16_t kChat = 6668;
constexpr int kNodeTimeout = 6;

// Host numbers on the bridge.
constexpr int kNatsHosts[] = {1, 2, 3};
constexpr int kDirA = 11, kDirB = 12;
constexpr int kChatHosts[] = {21, 22, 23};

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class HostedNetwork {
 public:
  HostedNetwork() {
    for (int n : kNatsHosts) Host(n);
    for (int n : {kDirA, kDirB}) Host(n);
    for (int n : kChatHosts) Host(n);
    if (!hosts.made()) return;
    for (int i = 0; i < 3; ++i) StartNats(i);
    StartNode("dir-a", kDirA, true, false);
    StartNode("dir-b", kDirB, true, false);
    for (int i = 0; i < 3; ++i) StartNode("chat-" + std::to_string(i + 1), kChatHosts[i], false, true);
  }

  std::string Urls() const {
    std::string urls;
    for (int n : kNatsHosts) {
      urls += (urls.empty() ? "" : ",") + std::string("nats://") + BridgedHosts::Address(n) + ":4222";
    }
    return urls;
  }

  void KillNats(int i) { hosts.Kill(nats_[i]); }
  void KillNode(int host) { hosts.Kill(nodes_.at(host)); }

  // Drops every packet between a host and the NATS servers (or lets them
  // through again), in the host's own namespace.
  bool CutFromNats(int host, bool cut) {
    if (!cut) return hosts.Run(host, {"nft", "delete", "table", "inet", "partition"});
    std::string servers;
    for (int n : kNatsHosts) servers += (servers.empty() ? "" : ", ") + BridgedHosts::Address(n);
    const std::string rules = dir_.File("partition.nft");
    dir_.Write("partition.nft",
               "table inet partition {\n"
               " chain in { type filter hook input priority 0; ip saddr { " + servers + " } drop; }\n"
               " chain out { type filter hook output priority 0; ip daddr { " + servers +
                   " } drop; }\n}\n");
    return hosts.Run(host, {"nft", "-f", rules});
  }

  // The logs of every process, for a failure's message.
  std::string Logs() const {
    std::string all;
    for (const auto& [name, folder] : folders_) {
      all += "--- " + name + "\n" + folder->Read("output.log") + folder->Read("alerts.log");
    }
    return all;
  }

  // The network takes rooms once a CREATE through dir-a is answered with 613.
  bool WaitUntilUp() {
    int probes = 0;
    return WaitFor(
        [&] {
          DirClient probe(kDirectory, "probe", BridgedHosts::Address(kDirA));
          std::string name = "%#probe" + std::to_string(++probes);
          return probe.Ask("CREATE GN " + name + " t tn 0 0 key x", " 613 ").find(" 613 ") !=
                 std::string::npos;
        },
        30s);
  }

  BridgedHosts hosts;

 private:
  void Host(int n) {
    if (hosts.made()) hosts.AddHost(n);
  }

  void StartNats(int i) {
    const int host = kNatsHosts[i];
    std::string routes;
    for (int n : kNatsHosts) {
      if (n == host) continue;
      routes += (routes.empty() ? "" : ", ") + std::string("nats-route://") +
                BridgedHosts::Address(n) + ":6222";
    }
    const std::string name = "nats" + std::to_string(i);
    dir_.Write(name + ".conf", "server_name: " + name + "\nlisten: 0.0.0.0:4222\njetstream { store_dir: \"" +
                                   dir_.File(name) + "\" }\ncluster { name: tarvelon_hosts\n listen: 0.0.0.0:6222\n routes: [" +
                                   routes + "] }\n");
    nats_.push_back(hosts.Start(host, {"nats-server", "-c", dir_.File(name + ".conf")}, {},
                                dir_.File(name + ".log")));
  }

  void StartNode(const std::string& name, int host, bool directory, bool chat) {
    auto folder = std::make_unique<TempDir>();
    WriteSettings(*folder, TestOptions());
    folder->Write("categories.dat", CategoriesWithGN());
    folder->Write("tarvelon.toml",
                  "network = \"" + Urls() + "\"\nnode_name = \"" + name + "\"\ndirectory = " +
                      (directory ? "true" : "false") + "\nchat = " + (chat ? "true" : "false") +
                      "\npublic_address = \"" + BridgedHosts::Address(host) +
                      "\"\nnode_timeout = " + std::to_string(kNodeTimeout) +
                      "\ndirectory_port = 6667\nchat_port = 6668\n"
                      // Not 1665/1666: the node starts no Services program.
                      "services_port = 11665\npipe_port = 11666\nweb_port = 0\n"
                      // Every client of the test comes from the bridge's one address.
                      "connections_per_address = 0\nrooms_per_address = 0\nflood_rate = 0\n");
    nodes_[host] = hosts.Start(host, {BinDir() + "/tarvelond"}, {"TARVELON_DATA=" + folder->path()},
                               folder->File("output.log"));
    folders_[name] = std::move(folder);
  }

  TempDir dir_;
  std::vector<pid_t> nats_;
  std::map<int, pid_t> nodes_;
  std::map<std::string, std::unique_ptr<TempDir>> folders_;
};

// A registered plain IRC client on a chat host.
std::unique_ptr<LineClient> IrcClient(int host, const std::string& nick) {
  auto client = std::make_unique<LineClient>(kChat, "", BridgedHosts::Address(host));
  RegisterIrc(*client, nick);
  return client;
}

// The nickname's answer on a chat host: its 422 (granted) or 433 (taken) line.
std::string AskNick(LineClient& client, const std::string& nick) {
  client.Send(kMsnLogin + "NICK " + nick + "\r\n");
  while (std::optional<std::string> l = client.ReadLine(10s)) {
    if (l->find(" 422 " + nick + " ") != std::string::npos ||
        l->find(" 433 " + nick + " ") != std::string::npos) {
      return *l;
    }
  }
  return "";
}

#define SKIP_WITHOUT_HOSTS(network)                                                    \
  if (!(network).hosts.made()) GTEST_SKIP() << "no hosts of their own: " << (network).hosts.why()

// Rooms made through both directories land on all three chat hosts and are
// found at their host's address; nicknames are unique across hosts under a
// race and private messages cross them; SIGKILL of a chat node takes its
// rooms out of FINDS within node_timeout + 2 s, the others stay; one NATS
// server killed is not seen by the clients.
TEST(NetworkOnHosts, RoomsNicknamesAndFaultsAcrossHosts) {
  HostedNetwork net;
  SKIP_WITHOUT_HOSTS(net);
  net.hosts.OnBridge([&] {
    ASSERT_TRUE(net.WaitUntilUp()) << net.Logs();
    // Every chat node's heartbeat has reached the directories.
    std::this_thread::sleep_for(2s);
    const std::string dirs[] = {BridgedHosts::Address(kDirA), BridgedHosts::Address(kDirB)};
    std::map<std::string, std::string> placed;  // room -> chat host address
    std::vector<std::unique_ptr<LineClient>> members;
    for (int i = 0; i < 6; ++i) {
      const std::string room = "%#room" + std::to_string(i);
      DirClient maker(kDirectory, "maker" + std::to_string(i), dirs[i % 2]);
      std::string answer = maker.Ask("CREATE GN " + room + " topic tn 0 0 key x", " 613 ");
      ASSERT_NE(answer.find(" 613 maker"), std::string::npos) << answer << net.Logs();
      EXPECT_EQ(PortOf(answer), kChat) << answer;
      placed[room] = AddressOf(answer);
      // A member joins it at once, so the next room goes elsewhere.
      auto member = std::make_unique<LineClient>(kChat, "", placed[room]);
      RegisterMsn(*member, "IRC8", "m" + std::to_string(i));
      member->Send("JOIN " + room + "\r\n");
      ASSERT_NE(LineWith(*member, " JOIN "), "") << room;
      members.push_back(std::move(member));
      std::this_thread::sleep_for(1200ms);  // the member count's next heartbeat
    }
    std::set<std::string> used;
    for (const auto& [room, address] : placed) used.insert(address);
    EXPECT_EQ(used, (std::set<std::string>{BridgedHosts::Address(21), BridgedHosts::Address(22),
                                           BridgedHosts::Address(23)}));
    for (const std::string& dir : dirs) {
      DirClient finder(kDirectory, "finder", dir);
      for (const auto& [room, address] : placed) {
        std::string got = finder.Finds(room);
        EXPECT_EQ(AddressOf(got), address) << room << " [" << got << "] through " << dir;
      }
    }

    // 30 clients on three hosts race for 15 nicknames: each is granted once.
    std::vector<std::unique_ptr<LineClient>> racers;
    for (int i = 0; i < 30; ++i) {
      racers.push_back(std::make_unique<LineClient>(kChat, "", BridgedHosts::Address(kChatHosts[i % 3])));
    }
    for (int i = 0; i < 30; ++i) racers[i]->Send(kMsnLogin + "NICK race" + std::to_string(i / 2) + "\r\n");
    std::map<std::string, int> granted;
    std::vector<int> winners;
    for (int i = 0; i < 30; ++i) {
      const std::string nick = "race" + std::to_string(i / 2);
      std::string answer;
      while (std::optional<std::string> l = racers[i]->ReadLine(10s)) {
        if (l->find(" 422 " + nick + " ") != std::string::npos ||
            l->find(" 433 " + nick + " ") != std::string::npos) {
          answer = *l;
          break;
        }
      }
      ASSERT_NE(answer, "") << "racer " << i << " had no answer for " << nick;
      if (answer.find(" 422 ") != std::string::npos) {
        ++granted[nick];
        winners.push_back(i);
      }
    }
    EXPECT_EQ(granted.size(), 15u);
    for (const auto& [nick, count] : granted) EXPECT_EQ(count, 1) << nick;

    // A private message from one host reaches a name held on another.
    int from = winners.front(), to = -1;
    for (int w : winners) {
      if (w % 3 != from % 3) to = w;
    }
    ASSERT_NE(to, -1);
    const std::string toNick = "race" + std::to_string(to / 2);
    bool delivered = false;
    for (int attempt = 0; attempt < 10 && !delivered; ++attempt) {
      racers[from]->Send("PRIVMSG " + toNick + " :across hosts\r\n");
      delivered = LineWith(*racers[to], " PRIVMSG " + toNick + " :across hosts", 1s) != "";
    }
    EXPECT_TRUE(delivered) << "nothing reached " << toNick;
    racers.clear();

    // SIGKILL of chat-3: its rooms leave FINDS within node_timeout + 2 s.
    const std::string deadAddress = BridgedHosts::Address(23);
    net.KillNode(23);
    const Clock::time_point killed = Clock::now();
    std::vector<std::string> doomed;
    for (const auto& [room, address] : placed) {
      if (address == deadAddress) doomed.push_back(room);
    }
    ASSERT_FALSE(doomed.empty());
    DirClient asker(kDirectory, "asker", dirs[0]);
    for (const std::string& room : doomed) {
      while (asker.Finds(room).find(" 702 ") == std::string::npos && MsSince(killed) < 12000) {
        std::this_thread::sleep_for(500ms);
      }
      EXPECT_LE(MsSince(killed), (kNodeTimeout + 2) * 1000) << room << " was still found";
    }
    std::cout << "[ figures  ] the killed node's rooms left FINDS " << MsSince(killed)
              << " ms after SIGKILL\n";
    DirClient other(kDirectory, "other", dirs[1]);
    for (const auto& [room, address] : placed) {
      if (address != deadAddress) {
        EXPECT_EQ(AddressOf(other.Finds(room)), address) << room;
      }
    }

    // One NATS server goes: FINDS and CREATE answer as before.
    net.KillNats(0);
    DirClient after(kDirectory, "after", dirs[0]);
    for (int round = 0; round < 3; ++round) {
      for (const auto& [room, address] : placed) {
        if (address == deadAddress) continue;
        EXPECT_EQ(AddressOf(after.Finds(room)), address) << room << " in round " << round;
        std::this_thread::sleep_for(300ms);
      }
    }
    const std::string made = after.Ask("CREATE GN %#after t tn 0 0 key x", " after ");
    EXPECT_NE(made.find(" 613 after "), std::string::npos) << made;
  });
}

// chat-3 cut off from the NATS servers by nftables, its clients still
// reaching it: it refuses new nicknames and rooms with a notice and its
// rooms keep chatting; the others see it as a dead node once node_timeout
// has passed (its rooms leave FINDS, its names are free), and take a room
// name and a nickname it held. When the partition heals its other rows are
// back, the table's holders keep what they took (chat-3's room of that
// name is emptied with a notice and KICK, its client of that nickname
// disconnected with a notice), and it takes new rooms again.
TEST(NetworkOnHosts, AChatNodeCutOffFromNatsRefusesServesAndRejoinsCleanly) {
  HostedNetwork net;
  SKIP_WITHOUT_HOSTS(net);
  if (!net.hosts.Run(23, {"nft", "list", "tables"})) GTEST_SKIP() << "nft cannot run here";
  net.hosts.OnBridge([&] {
    ASSERT_TRUE(net.WaitUntilUp()) << net.Logs();
    const std::string cut = BridgedHosts::Address(23);
    DirClient finder(kDirectory, "finder", BridgedHosts::Address(kDirA));
    // Rooms on chat-3, made by JOIN there: #kept with two members, #taken with one.
    auto keeper = IrcClient(23, "keeper");
    auto talker = IrcClient(23, "talker");
    auto mover = IrcClient(23, "mover");
    auto twin = IrcClient(23, "twin");
    auto idle = IrcClient(23, "idle");
    auto leaver = IrcClient(23, "leaver");
    for (auto [client, room] : {std::pair{keeper.get(), "#kept"}, std::pair{talker.get(), "#kept"},
                                std::pair{mover.get(), "#taken"}}) {
      client->Send(std::string("JOIN ") + room + "\r\n");
      ASSERT_NE(LineWith(*client, " 366 "), "") << room;
    }
    ASSERT_TRUE(WaitFor([&] {
      return AddressOf(finder.Finds("#kept")) == cut && AddressOf(finder.Finds("#taken")) == cut;
    }, 10s)) << net.Logs();

    ASSERT_TRUE(net.CutFromNats(23, true)) << "nft refused the partition";
    const Clock::time_point partitioned = Clock::now();
    // A nickname asked at once: whatever the table's writes still wait
    // for, it gets the notice and 433 within 5 s.
    LineClient newcomer(kChat, "", cut);
    newcomer.Send(kMsnLogin + "NICK newcomer\r\n");
    ASSERT_NE(LineWith(newcomer, "cannot be reached", 20s), "") << net.Logs();
    EXPECT_LE(MsSince(partitioned), 5600) << "the nickname asked as the partition began";
    std::cout << "[ figures  ] a nickname asked as the partition began was refused "
              << MsSince(partitioned) << " ms after it\n";
    EXPECT_NE(LineWith(newcomer, " 433 newcomer ", 2s), "");
    // The other nodes hear no heartbeat from chat-3: after node_timeout it
    // is dead to them, its rooms leave FINDS and its names are free.
    while (finder.Finds("#kept").find(" 702 ") == std::string::npos && MsSince(partitioned) < 15000) {
      std::this_thread::sleep_for(500ms);
    }
    EXPECT_LE(MsSince(partitioned), (kNodeTimeout + 2) * 1000) << "#kept was still found";
    std::cout << "[ figures  ] chat-3's rooms left FINDS " << MsSince(partitioned)
              << " ms after the partition began\n";
    // Now that chat-3 knows it is cut off, a new nickname is refused at once.
    const Clock::time_point asked = Clock::now();
    LineClient later(kChat, "", cut);
    later.Send(kMsnLogin + "NICK later\r\n");
    EXPECT_NE(LineWith(later, "cannot be reached", 3s), "");
    EXPECT_NE(LineWith(later, " 433 later ", 2s), "");
    std::cout << "[ figures  ] one asked then was refused in " << MsSince(asked) << " ms\n";
    // A new room is refused with a notice; the rooms it holds keep chatting.
    idle->Send("JOIN #fresh\r\n");
    EXPECT_NE(LineWith(*idle, "no new room can be made", 5s), "");
    keeper->Send("PRIVMSG #kept :still here\r\n");
    EXPECT_NE(LineWith(*talker, " PRIVMSG #kept :still here", 5s), "");

    std::unique_ptr<LineClient> rival, otherTwin;
    ASSERT_TRUE(WaitFor([&] {
      otherTwin = std::make_unique<LineClient>(kChat, "", BridgedHosts::Address(21));
      return AskNick(*otherTwin, "twin").find(" 422 ") != std::string::npos;
    }, 10s)) << "twin stayed taken on the network";
    // A client of chat-3 leaves during the cut, and chat-1 gives its name
    // to another: chat-3's removal of the row must not reach the table
    // after the heal and free the name chat-1 holds now.
    leaver->Send("QUIT\r\n");
    EXPECT_TRUE(leaver->WaitClosed(5s));
    std::unique_ptr<LineClient> newLeaver;
    ASSERT_TRUE(WaitFor([&] {
      newLeaver = std::make_unique<LineClient>(kChat, "", BridgedHosts::Address(21));
      return AskNick(*newLeaver, "leaver").find(" 422 ") != std::string::npos;
    }, 10s));
    rival = IrcClient(21, "rival");
    rival->Send("JOIN #taken\r\n");
    ASSERT_NE(LineWith(*rival, " 366 "), "");
    ASSERT_TRUE(WaitFor([&] { return AddressOf(finder.Finds("#taken")) == BridgedHosts::Address(21); },
                        5s));

    // The partition heals.
    ASSERT_TRUE(net.CutFromNats(23, false));
    const Clock::time_point healed = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return AddressOf(finder.Finds("#kept")) == cut; }, 15s))
        << net.Logs();
    std::cout << "[ figures  ] chat-3's rooms were back in FINDS " << MsSince(healed)
              << " ms after the partition healed\n";
    // The names taken meanwhile stay their new holders'; chat-3's holders
    // are told and give them up.
    EXPECT_NE(LineWith(*mover, " KICK #taken mover :", 10s), "");
    EXPECT_NE(LineWith(*twin, "ERROR :Closing Link: twin[", 10s).find("Nickname collision"),
              std::string::npos);
    EXPECT_TRUE(twin->WaitClosed(5s));
    EXPECT_EQ(AddressOf(finder.Finds("#taken")), BridgedHosts::Address(21));
    otherTwin->Send("VERSION\r\n");
    EXPECT_NE(LineWith(*otherTwin, " 351 twin "), "");
    rival->Send("PRIVMSG #taken :mine\r\n");
    EXPECT_EQ(LineWith(*mover, "PRIVMSG #taken :mine", 1s), "");
    // chat-3's own nicknames are the network's again, and those chat-1
    // took stay chat-1's: nobody else gets any of them.
    std::this_thread::sleep_for(2s);  // what chat-3 sends on its return has arrived
    for (const std::string nick : {"keeper", "leaver", "twin"}) {
      LineClient copy(kChat, "", BridgedHosts::Address(22));
      EXPECT_NE(AskNick(copy, nick).find(" 433 "), std::string::npos) << nick << " has no holder";
    }
    // It takes new nicknames and rooms again, and #kept still chats.
    auto fresh = IrcClient(23, "fresh");
    fresh->Send("JOIN #after\r\n");
    EXPECT_NE(LineWith(*fresh, " 366 "), "");
    EXPECT_TRUE(WaitFor([&] { return AddressOf(finder.Finds("#after")) == cut; }, 5s));
    talker->Send("PRIVMSG #kept :and after\r\n");
    EXPECT_NE(LineWith(*keeper, " PRIVMSG #kept :and after", 5s), "");
  });
}

}  // namespace
}  // namespace tarvelon::testing
