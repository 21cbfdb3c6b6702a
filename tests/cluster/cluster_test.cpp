// A network of servers on this machine: three NATS servers clustered with
// JetStream (each on free loopback ports, its files in a temporary folder),
// directory and chat nodes in this process, and one chat node as a tarvelond
// process that the test kills with SIGKILL.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cluster/cluster_node.h"
#include "cluster/shared_tables.h"
#include "core/settings.h"
#include "tests/chat/live_clients.h"
#include "tests/cluster/network_clients.h"
#include "tests/support/programs.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace tarvelon::testing {
namespace {

using namespace std::chrono_literals;

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Three nats-server processes in one cluster with JetStream.
class NatsCluster {
 public:
  NatsCluster() {
    for (int i = 0; i < 3; ++i) {
      clientPorts_.push_back(FreePort());
      routePorts_.push_back(FreePort());
    }
    for (int i = 0; i < 3; ++i) Start(i);
  }
  ~NatsCluster() {
    for (pid_t pid : pids_) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  std::string Urls() const {
    std::string urls;
    for (uint16_t port : clientPorts_) {
      urls += (urls.empty() ? "" : ",") + std::string("nats://127.0.0.1:") + std::to_string(port);
    }
    return urls;
  }
  void Kill(int i) {
    ::kill(pids_[i], SIGKILL);
    ::waitpid(pids_[i], nullptr, 0);
    pids_[i] = 0;
  }

 private:
  void Start(int i) {
    std::string routes;
    for (int j = 0; j < 3; ++j) {
      if (j == i) continue;
      routes += (routes.empty() ? "" : ", ") + std::string("nats-route://127.0.0.1:") +
                std::to_string(routePorts_[j]);
    }
    std::string name = "n" + std::to_string(i);
    dir_.Write(name + ".conf",
               "server_name: " + name + "\nlisten: 127.0.0.1:" + std::to_string(clientPorts_[i]) +
                   "\njetstream { store_dir: \"" + dir_.File(name) +
                   "\" }\ncluster { name: tarvelon_test\n listen: 127.0.0.1:" +
                   std::to_string(routePorts_[i]) + "\n routes: [" + routes + "] }\n");
    std::string conf = dir_.File(name + ".conf");
    std::string log = dir_.File(name + ".log");
    std::vector<char*> argv = {const_cast<char*>("nats-server"), const_cast<char*>("-c"),
                               conf.data(), const_cast<char*>("-l"), log.data(), nullptr};
    pid_t pid = 0;
    posix_spawnp(&pid, "nats-server", nullptr, nullptr, argv.data(), environ);
    pids_.push_back(pid);
  }

  TempDir dir_;
  std::vector<uint16_t> clientPorts_;
  std::vector<uint16_t> routePorts_;
  std::vector<pid_t> pids_;
};

std::string NodeToml(const NatsCluster& nats, const std::string& name, bool directory,
                     bool chat) {
  return "network = \"" + nats.Urls() + "\"\nnode_name = \"" + name + "\"\ndirectory = " +
         (directory ? "true" : "false") + "\nchat = " + (chat ? "true" : "false") +
         "\npublic_address = \"127.0.0.1\"\nnode_timeout = 6\n";
}

// A node's tarvelon.toml and the category GN, written where the engine reads them.
void WriteNodeFiles(const std::string& folder, const std::string& toml) {
  for (const auto& [name, text] : {std::pair{"/tarvelon.toml", toml},
                                   std::pair{"/categories.dat", CategoriesWithGN()}}) {
    FILE* f = std::fopen((folder + name).c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

std::unique_ptr<LiveEngine> Node(const NatsCluster& nats, const std::string& name,
                                 bool directory, bool chat) {
  return std::make_unique<LiveEngine>(std::function<void(ServerOptions&)>{}, [&](EngineConfig& config) {
    WriteNodeFiles(config.dataFolder, NodeToml(nats, name, directory, chat));
  });
}

TEST(SharedTables, RowsSurviveTheirEncoding) {
  struct Case {
    std::string name;
    std::string topic;
  };
  // Tabs in the free text, a name equal to another but for case.
  for (const Case& c : std::vector<Case>{{"%#Lobby", "plain"},
                                          {"%#A\xE9t\xE9", "with\ttabs\tinside"},
                                          {"#x", ""}}) {
    NetworkRoom room{c.name, "chat-1", "10.0.0.1", 6668, "GN", "tnl 50", c.topic, 7};
    std::optional<NetworkRoom> back = cluster::DecodeRoom(cluster::EncodeRoom(room));
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->name, c.name);
    EXPECT_EQ(back->topic, c.topic);
    EXPECT_EQ(back->modes, "tnl 50");
    EXPECT_EQ(back->members, 7);
  }
  EXPECT_EQ(cluster::NameKey("%#lobby"), cluster::NameKey("%#LOBBY"));
  EXPECT_NE(cluster::NameKey("%#lobby"), cluster::NameKey("%#lobby2"));
  EXPECT_FALSE(cluster::DecodeRoom("node\taddr\tnot-a-port\tGN\tnt\t0\t%#x\ttopic"));
  EXPECT_EQ(cluster::NodeToken("chat.example.org"), "chat-example-org");
}

TEST(SharedTables, TheServerListIsLoggedWithoutCredentials) {
  EXPECT_EQ(cluster::ServersForLog("nats://user:secret@10.0.0.1:4222, nats://10.0.0.2:4222"),
            "nats://10.0.0.1:4222,nats://10.0.0.2:4222");
  EXPECT_EQ(cluster::ServersForLog("token@10.0.0.3"), "10.0.0.3");
  // An '@' after the host is no user part.
  EXPECT_EQ(cluster::ServersForLog("nats://10.0.0.4/a@b"), "nats://10.0.0.4/a@b");
}

TEST(SharedTables, RowsThatWouldBreakAClientLineAreRefused) {
  const std::string good = "node\t10.0.0.1\t6667\tGN\tnt\t0\t%#x\ttopic";
  ASSERT_TRUE(cluster::DecodeRoom(good));
  // Each row differs from the good one in one field only.
  for (const std::string& row : {
           std::string("node\t10.0.0.1\t6667\tGN\tnt\t0\t%#x\tbad\r\nQUIT"),
           std::string("node\t10.0.0.1\t6667\tGN\tnt\t0\t%#x\nPRIVMSG\ttopic"),
           std::string("node\t10.0.0.1\r\n\t6667\tGN\tnt\t0\t%#x\ttopic"),
           std::string("node\t$$n\t6667\tGN\tnt\t0\t%#x\ttopic"),
           std::string("node\t10.0.0.1\t6667\tGN\tnt\t0\t%#x\tnul\0here", 39),
           std::string("no\rde\t10.0.0.1\t6667\tGN\tnt\t0\t%#x\ttopic"),
       }) {
    EXPECT_FALSE(cluster::DecodeRoom(row)) << row;
  }
  ASSERT_TRUE(cluster::DecodeNode("1\t1\t10.0.0.1\t6667\t0\t1\tchat-1"));
  EXPECT_FALSE(cluster::DecodeNode("1\t1\t10.0.0.1$$\t6667\t0\t1\tchat-1"));
  EXPECT_FALSE(cluster::DecodeNode("1\t1\t10.0.0.1\t6667\t0\t1\tchat\n1"));
  EXPECT_FALSE(cluster::DecodeNick("chat-1\tNick\r\nQUIT"));
}

TEST(Network, RoomsLandOnChatNodesAndTheDeadNodesRoomsGo) {
  NatsCluster nats;
  auto dirA = Node(nats, "dir-a", true, false);
  auto dirB = Node(nats, "dir-b", true, false);
  auto chat1 = Node(nats, "chat-1", false, true);
  auto chat2 = Node(nats, "chat-2", false, true);

  // The third chat node is a process of its own, killed later.
  TempDir folder;
  WriteSettings(folder, TestOptions());
  folder.Write("categories.dat", CategoriesWithGN());
  uint16_t chat3Dir = FreePort();
  uint16_t chat3Chat = FreePort();
  folder.Write("tarvelon.toml", NodeToml(nats, "chat-3", false, true) +
                                    "directory_port = " + std::to_string(chat3Dir) +
                                    "\nchat_port = " + std::to_string(chat3Chat) +
                                    "\nservices_port = " + std::to_string(FreePort()) +
                                    "\npipe_port = " + std::to_string(FreePort()) +
                                    "\nweb_port = 0\n");
  ProgramGuard chat3;
  chat3.pid = StartProgram(folder, "tarvelond");

  const std::set<uint16_t> chatPorts = {chat1->chatPort(), chat2->chatPort(), chat3Chat};
  std::vector<uint16_t> dirPorts = {dirA->dirPort(), dirB->dirPort()};

  // Rooms made through both directories, one after the other: each goes to
  // the chat node with the fewest members, so they spread.
  std::map<std::string, uint16_t> placed;
  std::vector<std::unique_ptr<LineClient>> members;
  int probes = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        DirClient probe(dirPorts[0], "probe");
        std::string name = "%#probe" + std::to_string(++probes);
        return probe.Ask("CREATE GN " + name + " t tn 0 0 key x", " 613 ").find(" 613 ") !=
               std::string::npos;
      },
      30s))
      << "the network never took a room";
  // The process's heartbeat reaches the directories soon after it listens.
  ASSERT_TRUE(WaitFor([&] { return LineClient(chat3Chat).connected(); }, 10s))
      << folder.Read("stderr.log") << folder.Read("alerts.log");
  std::this_thread::sleep_for(2s);
  for (int i = 0; i < 6; ++i) {
    std::string room = "%#room" + std::to_string(i);
    DirClient maker(dirPorts[i % 2], "maker" + std::to_string(i));
    std::string answer = maker.Ask("CREATE GN " + room + " topic tn 0 0 key x", " 613 ");
    ASSERT_NE(answer.find(" 613 maker"), std::string::npos) << answer;
    placed[room] = PortOf(answer);
    EXPECT_TRUE(chatPorts.contains(placed[room])) << answer;
    // A member joins it at once, so the next room goes elsewhere.
    auto member = std::make_unique<LineClient>(placed[room]);
    RegisterMsn(*member, "IRC8", "m" + std::to_string(i));
    member->Send("JOIN " + room + "\r\n");
    ASSERT_NE(LineWith(*member, " JOIN "), "") << room;
    members.push_back(std::move(member));
    // The member count reaches the shared table with the next heartbeat.
    std::this_thread::sleep_for(1200ms);
  }
  std::set<uint16_t> used;
  for (const auto& [room, port] : placed) used.insert(port);
  EXPECT_EQ(used.size(), 3u) << "rooms went to " << used.size() << " chat nodes";

  // Either directory finds every room at its node; the same name again is refused.
  for (uint16_t dirPort : dirPorts) {
    DirClient finder(dirPort, "finder");
    for (const auto& [room, port] : placed) {
      std::string got = finder.Finds(room);
      EXPECT_EQ(PortOf(got), port) << room << " [" << got << "]";
    }
    EXPECT_NE(finder.Ask("CREATE GN %#ROOM1 t tn 0 0 key x", " 705 "), "");
  }

  // SIGKILL of chat-3: its rooms leave FINDS within node_timeout + 2 s,
  // the others stay. One asking client per room, asking at a pace its flood
  // budget allows.
  ::kill(chat3.pid, SIGKILL);
  WaitExit(chat3.pid, 5s);
  chat3.pid = 0;
  const auto killed = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<DirClient>> askers;
  std::vector<std::string> doomed;
  for (const auto& [room, port] : placed) {
    if (port != chat3Chat) continue;
    doomed.push_back(room);
    askers.push_back(std::make_unique<DirClient>(dirPorts[askers.size() % 2], "ask" + std::to_string(askers.size())));
  }
  for (size_t i = 0; i < doomed.size(); ++i) {
    while (askers[i]->Finds(doomed[i]).find(" 702 ") == std::string::npos &&
           std::chrono::steady_clock::now() < killed + 11s) {
      std::this_thread::sleep_for(500ms);
    }
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    EXPECT_LE(after.count(), 8000) << doomed[i] << " still found " << after.count() << " ms after the kill";
  }
  DirClient finder(dirPorts[1], "finder2");
  for (const auto& [room, port] : placed) {
    if (port != chat3Chat) {
      EXPECT_EQ(PortOf(finder.Finds(room)), port) << room << " went too";
    }
  }


  // One of the three NATS servers goes: the clients see nothing, rooms are
  // still found and made.
  nats.Kill(0);
  DirClient after(dirPorts[0], "after");
  for (int round = 0; round < 3; ++round) {
    for (const auto& [room, port] : placed) {
      if (port == chat3Chat) continue;
      EXPECT_EQ(PortOf(after.Finds(room)), port) << room << " in round " << round;
      std::this_thread::sleep_for(500ms);
    }
  }
  EXPECT_NE(after.Ask("CREATE GN %#after t tn 0 0 key x", " 613 after "), "");
  members.clear();
}

// 100 MSN clients on three chat nodes ask for 50 nicknames at once: each
// name is granted once on the whole network, the rest get 433; messages to
// a name reach its node; a name is free again on every node once its
// holder quits.
TEST(Network, ANicknameIsTheWholeNetworksAndMessagesFindItsNode) {
  NatsCluster nats;
  std::vector<std::unique_ptr<LiveEngine>> chats;
  for (int i = 1; i <= 3; ++i) chats.push_back(Node(nats, "chat-" + std::to_string(i), false, true));
  // The network is up once a nickname can be taken.
  ASSERT_TRUE(WaitFor(
      [&] {
        LineClient probe(chats[0]->chatPort());
        probe.Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"
                   "AUTH GateKeeper S :GKSSP\r\nNICK probe\r\n");
        return LineWith(probe, " 422 probe ", 3s) != "";
      },
      30s));

  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<LineClient>(chats[i % 3]->chatPort()));
  }
  for (int i = 0; i < 100; ++i) {
    clients[i]->Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"
                     "AUTH GateKeeper S :GKSSP\r\nNICK name" + std::to_string(i / 2) + "\r\n");
  }
  std::map<std::string, int> granted;
  std::vector<int> winners;
  int refused = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string nick = "name" + std::to_string(i / 2);
    std::string answer;
    while (std::optional<std::string> l = clients[i]->ReadLine(10s)) {
      if (l->find(" 422 " + nick + " ") != std::string::npos ||
          l->find(" 433 " + nick + " ") != std::string::npos) {
        answer = *l;
        break;
      }
    }
    if (answer.find(" 422 ") != std::string::npos) {
      ++granted[nick];
      winners.push_back(i);
    } else if (answer.find(" 433 ") != std::string::npos) {
      ++refused;
    } else {
      ADD_FAILURE() << "client " << i << " had no answer for " << nick;
    }
  }
  EXPECT_EQ(granted.size(), 50u);
  for (const auto& [nick, count] : granted) EXPECT_EQ(count, 1) << nick;
  EXPECT_EQ(refused, 50);

  // Private messages and notices cross nodes, to the holder of the name only.
  int from = winners[0];
  int to = -1;
  for (int w : winners) {
    if (w % 3 != from % 3) to = w;
  }
  ASSERT_NE(to, -1);
  const std::string toNick = "name" + std::to_string(to / 2);
  // The sender's node learns where the name is from its copy of the table,
  // which follows the table a moment later.
  LiveEngine& sendingNode = *chats[from % 3];
  ASSERT_TRUE(WaitFor([&] {
    return sendingNode.Call([&] { return sendingNode.server().network().NickNode(toNick); }) != "";
  }, 5s));
  clients[from]->Send("PRIVMSG " + toNick + " :over the network\r\nNOTICE " + toNick +
                      " :noticed\r\nNOTICE nobody :x\r\n");
  EXPECT_NE(LineWith(*clients[to], " PRIVMSG " + toNick + " :over the network", 5s), "");
  EXPECT_NE(LineWith(*clients[to], " NOTICE " + toNick + " :noticed", 5s), "");
  // A name no node holds is answered as on a lone server.
  EXPECT_NE(LineWith(*clients[from], " 401 " + std::string("name") + std::to_string(from / 2) + " PRIVMSG nobody ", 5s), "");

  // LUSERS (a plain client's) counts the network: the clients of all three
  // nodes, this one included, on three servers.
  LineClient counter(chats[0]->chatPort());
  RegisterIrc(counter, "counter");
  std::string global, servers;
  for (int i = 0; i < 10 && global.find("global users: 101") == std::string::npos; ++i) {
    std::this_thread::sleep_for(500ms);
    counter.Send("LUSERS\r\n");
    servers = LineWith(counter, " 251 ", 5s);
    global = LineWith(counter, " 266 ", 5s);
  }
  EXPECT_NE(global.find("Current global users: 101"), std::string::npos) << global;
  EXPECT_NE(servers.find("on 3 servers"), std::string::npos) << servers;
  // WHOIS names the node that holds a nickname, here and elsewhere.
  counter.Send("WHOIS counter\r\nWHOIS " + toNick + "\r\n");
  EXPECT_NE(LineWith(counter, " 312 counter counter ", 5s).find("(node chat-1)"), std::string::npos);
  EXPECT_NE(LineWith(counter, " 312 counter " + toNick + " chat-" + std::to_string(to % 3 + 1) +
                                  " :", 5s),
            "");

  // The holder of name0 quits; a client on another node then gets it.
  ASSERT_FALSE(winners.empty());
  int holder = winners[0];
  const std::string nick = "name" + std::to_string(holder / 2);
  clients[holder]->Send("QUIT\r\n");
  clients[holder]->WaitClosed(5s);
  ASSERT_TRUE(WaitFor(
      [&] {
        LineClient again(chats[(holder + 1) % 3]->chatPort());
        again.Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"
                   "AUTH GateKeeper S :GKSSP\r\nNICK " + nick + "\r\n");
        return LineWith(again, " 422 " + nick + " ", 3s) != "";
      },
      10s))
      << nick << " stayed taken after its holder quit";
}

// A node that cannot reach NATS refuses new rooms and nicknames with a
// notice instead of leaving the client waiting.
TEST(Network, ANodeCutOffRefusesWithANotice) {
  LiveEngine node({}, [](EngineConfig& config) {
    WriteNodeFiles(config.dataFolder, "network = \"nats://127.0.0.1:" +
                                          std::to_string(FreePort()) +
                                          "\"\nnode_name = \"alone\"\n");
  });
  DirClient maker(node.dirPort(), "maker");
  EXPECT_NE(maker.Ask("CREATE GN %#cut t tn 0 0 key x", "cannot be reached"), "");
  EXPECT_NE(maker.Finds("%#cut").find(" 702 "), std::string::npos);

  LineClient chat(node.chatPort());
  chat.Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"
            "AUTH GateKeeper S :GKSSP\r\nNICK alice\r\n");
  EXPECT_NE(LineWith(chat, "cannot be reached", 5s), "");
  EXPECT_NE(LineWith(chat, " 433 alice ", 5s), "");
}

}  // namespace
}  // namespace tarvelon::testing
