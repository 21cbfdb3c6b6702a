// A network of servers on this machine: three NATS servers clustered with
// JetStream (each on free loopback ports, its files in a temporary folder),
// directory and chat nodes in this process, and one chat node as a tarvelond
// process that the test kills with SIGKILL.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/folder_lock.h"
#include "cluster/cluster_node.h"
#include "cluster/nats_link.h"
#include "cluster/node_messages.h"
#include "cluster/remote_clients.h"
#include "cluster/shared_categories.h"
#include "cluster/shared_tables.h"
#include "core/settings.h"
#include "core/staff_actions.h"
#include "operations/category_actions.h"
#include "tests/chat/live_clients.h"
#include "tests/cluster/nats_cluster.h"
#include "tests/cluster/network_clients.h"
#include "tests/support/programs.h"
#include "tests/support/test_support.h"

namespace tarvelon::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

std::string NodeToml(const NatsCluster& nats, const std::string& name, bool directory,
                     bool chat) {
  return "network = \"" + nats.Urls() + "\"\nnode_name = \"" + name + "\"\ndirectory = " +
         (directory ? "true" : "false") + "\nchat = " + (chat ? "true" : "false") +
         "\npublic_address = \"127.0.0.1\"\nnode_timeout = 6\n";
}

// A node's tarvelon.toml and the category GN (and `more`), written where the
// engine reads them.
void WriteNodeFiles(const std::string& folder, const std::string& toml,
                    const std::vector<CategoryRecord>& more = {}) {
  for (const auto& [name, text] : {std::pair{"/tarvelon.toml", toml},
                                   std::pair{"/categories.dat", CategoriesWithGN(more)}}) {
    FILE* f = std::fopen((folder + name).c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

std::unique_ptr<LiveEngine> Node(const NatsCluster& nats, const std::string& name,
                                 bool directory, bool chat, const std::string& moreToml = "",
                                 const std::vector<CategoryRecord>& more = {}) {
  return std::make_unique<LiveEngine>(std::function<void(ServerOptions&)>{}, [&](EngineConfig& config) {
    WriteNodeFiles(config.dataFolder, NodeToml(nats, name, directory, chat) + moreToml, more);
  });
}

// Asks the directory for a new room every few seconds until one is made
// (the NATS servers elect their leaders, the nodes' heartbeats come in):
// "" then, else the last answer after 30 s.
std::string UntilTheNetworkTakesARoom(uint16_t dirPort) {
  int probes = 0;
  std::string last;
  const bool taken = WaitFor(
      [&] {
        DirClient probe(dirPort, "probe");
        probe.line.Send("CREATE GN %#probe" + std::to_string(++probes) + " t tn 0 0 key x\r\n");
        const std::vector<std::string> lines = probe.line.ReadUntil(" 613 ", 8s);
        last = lines.empty() ? "(no answer)" : lines.back();
        return last.find(" 613 ") != std::string::npos;
      },
      30s);
  return taken ? "" : last;
}

// A fresh MSN client on the chat port is welcomed under `nick`.
bool WelcomedAs(uint16_t port, const std::string& nick) {
  LineClient client(port);
  client.Send(kMsnLogin + "NICK " + nick + "\r\n");
  return LineWith(client, " 422 " + nick + " ", 3s) != "";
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

// What another node hands a client must stay one line: a bare CR or NUL
// would let a forged message add to the client's replies.
TEST(SharedTables, ANodesLinesAndBroadcastsStayOneLine) {
  struct Case {
    std::string text;
    bool oneLine;    // as a delivered line
    bool broadcast;  // as a broadcast's text
  } cases[] = {
      {":a PRIVMSG b :hi\r\n", true, true},
      {"hi", false, true},
      {"hi\n", false, true},
      {":a PRIVMSG b :x\rQUIT\r\n", false, false},
      {":a PRIVMSG b :x\nQUIT\r\n", false, false},
      {std::string(":a PRIVMSG b :x\0y\r\n", 19), false, false},
      {"\r\n\r\n", false, false},
      {"two\r\nlines\r\n", false, false},
      {"cr at end\r", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cluster::IsOneLine(c.text), c.oneLine) << c.text;
    EXPECT_EQ(cluster::IsBroadcastText(c.text), c.broadcast) << c.text;
  }
}

// Every field of a node message a client's text reaches (a nickname, a
// killer's ident, a kill reason, a line, a broadcast, an owner key, a room
// row and its topic, a client event's values) comes out as it went in,
// whatever it holds: a tab or backslash can neither add a field nor move
// one (an owner key with a tab once shifted the room row and broke the
// placement, and could have written its fields).
TEST(SharedTables, ClientTextInANodeMessageStaysInItsField) {
  using cluster::DecodeMessage;
  using cluster::EncodeMessage;
  NetworkRoom room{"%#r", "chat-1", "10.0.0.1", 6668, "GN", "tn", "top\tic", 0};
  const std::string row = cluster::EncodeRoom(room);
  struct Kind {
    std::string name;
    std::vector<std::string> fields;
  } kinds[] = {
      {"deliver", {"nick", ":a PRIVMSG nick :hi\r\n"}},
      {"kill", {"nick", "killer", "~ident", "a reason"}},
      {"broadcast", {"text\r\n"}},
      {"place", {"ownerkey", row}},
      {"client", {"CONNECT", "4 alice!~a 127.0.0.1 0"}},
      {"roster", {"end", "3"}},
  };
  const std::string odd[] = {"\t", "\r", "\n", std::string(1, '\0'), "\\", "\\t", "\t\\\t"};
  for (const Kind& kind : kinds) {
    for (size_t at = 0; at < kind.fields.size(); ++at) {
      for (const std::string& text : odd) {
        std::vector<std::string> fields = kind.fields;
        fields[at].insert(fields[at].size() / 2, text);
        std::vector<std::string_view> views(fields.begin(), fields.end());
        const std::string encoded =
            fields.size() == 1 ? EncodeMessage(kind.name, "chat-1", {views[0]})
            : fields.size() == 2
                ? EncodeMessage(kind.name, "chat-1", {views[0], views[1]})
                : EncodeMessage(kind.name, "chat-1", {views[0], views[1], views[2], views[3]});
        std::optional<cluster::NodeMessage> back = DecodeMessage(encoded, fields.size());
        ASSERT_TRUE(back) << kind.name << " field " << at;
        EXPECT_EQ(back->kind, kind.name);
        EXPECT_EQ(back->from, "chat-1");
        EXPECT_EQ(back->fields, fields) << kind.name << " field " << at;
      }
    }
  }
  // The room row in a placement still reads as the row it was.
  std::optional<cluster::NodeMessage> place =
      DecodeMessage(EncodeMessage("place", "dir-a", {"k\tey", row}), 2);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->fields[0], "k\tey");
  std::optional<NetworkRoom> placed = cluster::DecodeRoom(place->fields[1]);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->topic, "top\tic");
  EXPECT_EQ(placed->node, "chat-1");
  // Not whole: too few or too many fields, an escape that is not one.
  EXPECT_FALSE(DecodeMessage("place\tdir-a\tkey", 2));
  EXPECT_FALSE(DecodeMessage("place\tdir-a\tkey\trow\textra", 2));
  EXPECT_FALSE(DecodeMessage("broadcast\tdir-a\tbad\\x", 1));
  EXPECT_FALSE(DecodeMessage("broadcast\tdir-a\tends in \\", 1));
  EXPECT_FALSE(DecodeMessage("broadcast\t\ttext", 1));
  // A nickname with a backslash is carried in a client event too.
  std::optional<cluster::ClientEvent> event = cluster::DecodeClientEvent(
      cluster::EncodeClientEvent("chat-1", "CONNECT", "4 a\\b!~a 127.0.0.1 0"));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->rest, "a\\b!~a 127.0.0.1 0");
}

TEST(SharedTables, CategoryRowsSurviveAndBadOnesAreRefused) {
  for (const CategoryRecord& c : {CategoryRecord{"GN", "General Chat", true},
                                  CategoryRecord{"CAF\xC9", "Caf\xE9 \x80", false},
                                  CategoryRecord{"EMPTY", "", true}}) {
    std::optional<CategoryRecord> back =
        cluster::DecodeCategory(cluster::NameKey(c.CatID), cluster::EncodeCategory(c));
    ASSERT_TRUE(back) << c.CatID;
    EXPECT_EQ(*back, c);
  }
  const std::string key = cluster::NameKey("GN");
  struct Bad {
    std::string key;
    std::string value;
  };
  // Each differs from a good row in one thing.
  for (const Bad& bad : std::vector<Bad>{
           {key, "1\tGN\tline\r\nQUIT"},
           {key, "1\tGN\tnul\0here"s},
           {key, "1\tG N\tGeneral"},
           {key, "1\tgn\tGeneral"},  // IDs are stored upper-cased
           {key, "2\tGN\tGeneral"},
           {key, "1\tGN"},
           {cluster::NameKey("EA"), "1\tGN\tGeneral"},  // another ID's key
           {key, "1\t\tGeneral"},
       }) {
    EXPECT_FALSE(cluster::DecodeCategory(bad.key, bad.value)) << bad.value;
  }
  // A console edit or a join that would write such a row is refused before
  // the write: every node would drop the row and the category with it.
  struct Edit {
    CategoryRecord category;
    bool written;
  };
  for (const Edit& e : std::vector<Edit>{
           {{"GN", "General Chat", true}, true},
           {{"G N", "General", true}, false},
           {{"GN", std::string(70000, 'x'), true}, false},
           {{std::string(70000, 'X'), "Long", true}, false},
           {{"GN", "tab\there", true}, false},
       }) {
    EXPECT_EQ(cluster::SharedCategoryProblem(e.category).empty(), e.written)
        << e.category.CatID << " " << e.category.Name;
  }
}

TEST(SharedTables, TheNetworksCategoriesAreInIdOrderAndAJoinAddsOnlyWhatIsMissing) {
  cluster::CategoryRows rows;
  for (const CategoryRecord& c : {CategoryRecord{"SP", "Sports", true},
                                  CategoryRecord{"EA", "Entertainment", true},
                                  CategoryRecord{"GN", "General", false}}) {
    rows.live[cluster::NameKey(c.CatID)] = c;
  }
  rows.removed.insert(cluster::NameKey("OLD"));
  int dropped = -1;
  std::vector<CategoryRecord> table = cluster::NetworkCategoryTable(rows, dropped);
  ASSERT_EQ(table.size(), static_cast<size_t>(kCategoryCapacity + 1));
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(table[1].CatID, "EA");
  EXPECT_EQ(table[2].CatID, "GN");
  EXPECT_EQ(table[3].CatID, "SP");
  EXPECT_TRUE(table[4].CatID.empty());

  // A node's own table: GN is the network's already (its name there wins),
  // OLD was removed on the network, own and CP are missing.
  std::vector<CategoryRecord> own(kCategoryCapacity + 1);
  own[3] = CategoryRecord{"GN", "Another name", true};
  own[7] = CategoryRecord{"old", "Old", true};
  own[8] = CategoryRecord{"own", "Ours", false};
  own[9] = CategoryRecord{"CP", "Computers", true};
  std::vector<CategoryRecord> missing = cluster::CategoriesToShare(own, rows);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0], (CategoryRecord{"OWN", "Ours", false}));
  EXPECT_EQ(missing[1].CatID, "CP");

  // More rows than a table holds: the first 255 by ID are listed.
  for (int i = 0; i < kCategoryCapacity; ++i) {
    std::string id = "Z" + std::to_string(1000 + i);
    rows.live[cluster::NameKey(id)] = CategoryRecord{id, "x", true};
  }
  table = cluster::NetworkCategoryTable(rows, dropped);
  EXPECT_EQ(dropped, 3);
  EXPECT_EQ(table[kCategoryCapacity].CatID, "Z1251");
}

TEST(SharedTables, ClientEventsOfOtherNodesGetSlotsOfTheirOwn) {
  using cluster::DecodeClientEvent;
  using cluster::EncodeClientEvent;
  const std::string values = "4 alice!~alice@GateKeeper 127.0.0.1 0";
  std::optional<cluster::ClientEvent> event =
      DecodeClientEvent(EncodeClientEvent("chat-1", "CONNECT", values));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->origin, "chat-1");
  EXPECT_EQ(event->slot, 4);
  for (const std::string& bad : {
           EncodeClientEvent("chat-1", "OPER", "4 alice user password"),
           EncodeClientEvent("chat-1", "CONNECT", "4 alice!x 127.0.0.1 0\r\nSHUTDOWN"),
           EncodeClientEvent("chat-1", "CONNECT", "4 alice!x 127.0.0.1 0 extra"),
           EncodeClientEvent("chat-1", "CONNECT", "0 alice!x 127.0.0.1 0"),
           EncodeClientEvent("chat-1", "CONNECT", "4 alice 127.0.0.1 0"),
           EncodeClientEvent("chat-1", "CONNECT", "4 !x 127.0.0.1 0"),
           EncodeClientEvent("chat-1", "CONNECT", "4 alice!x 127.0.0.1 9"),
           EncodeClientEvent("", "CONNECT", values),
           "client\tchat-1\tCONNECT\t4 al\0ice!x 127.0.0.1 0"s,
           std::string("deliver\tchat-1\tCONNECT\t") + values,
       }) {
    EXPECT_FALSE(DecodeClientEvent(bad)) << bad;
  }

  cluster::RemoteClients remote;
  const int first = cluster::RemoteClients::kFirstSlot;
  EXPECT_EQ(remote.Take(*event), "CONNECT C " + std::to_string(first) +
                                     " alice!~alice@GateKeeper 127.0.0.1 0\r\n");
  // Slot 4 of another node is another client; a new nickname keeps the slot.
  auto other = DecodeClientEvent(EncodeClientEvent("chat-2", "CONNECT", values));
  EXPECT_EQ(remote.Take(*other), "CONNECT C " + std::to_string(first + 1) +
                                     " alice!~alice@GateKeeper 127.0.0.1 0\r\n");
  auto renamed = DecodeClientEvent(
      EncodeClientEvent("chat-1", "CONNECT", "4 alicia!~alice@GateKeeper 127.0.0.1 0"));
  EXPECT_EQ(remote.Take(*renamed), "CONNECT C " + std::to_string(first) +
                                       " alicia!~alice@GateKeeper 127.0.0.1 0\r\n");
  // A departure never heard of tells nothing; a node gone takes its clients.
  auto unknown = DecodeClientEvent(EncodeClientEvent("chat-1", "DISCONNECT", "5 bob!b 1.2.3.4 0"));
  EXPECT_EQ(remote.Take(*unknown), "");
  EXPECT_EQ(remote.Forget("chat-1"),
            std::vector<std::string>{"DISCONNECT C " + std::to_string(first) +
                                     " alicia!~alice@GateKeeper 127.0.0.1 0\r\n"});
  EXPECT_EQ(remote.size(), 1u);

  // A node's whole roster: its clients held here and not in it left while
  // their DISCONNECT was lost; those in it, or connecting meanwhile, stay.
  for (int slot : {4, 5, 6}) {
    remote.Take(*DecodeClientEvent(EncodeClientEvent(
        "chat-2", "CONNECT", std::to_string(slot) + " u" + std::to_string(slot) + "!u 10.0.0.2 0")));
  }
  EXPECT_EQ(remote.EndRoster("chat-2", 0), std::vector<std::string>{}) << "an end without its begin";
  auto roster = [&](const std::vector<int>& slots) {
    remote.BeginRoster("chat-2");
    for (int slot : slots) {
      const std::string u = "u" + std::to_string(slot);
      remote.Take(*DecodeClientEvent(
          EncodeClientEvent("chat-2", "CONNECT", std::to_string(slot) + " " + u + "!u 10.0.0.2 0")));
    }
  };
  // A CONNECT of the roster lost (the sender's NATS server went as it sent
  // it): the count in the end differs, and nobody is dropped.
  roster({4});
  EXPECT_EQ(remote.EndRoster("chat-2", 2), std::vector<std::string>{}) << "a CONNECT missing";
  EXPECT_EQ(remote.size(), 3u);  // chat-2's u4, u5 and u6
  roster({4, 7});
  const std::vector<std::string> gone = remote.EndRoster("chat-2", 2);
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_NE(gone[0].find("DISCONNECT C "), std::string::npos);
  EXPECT_NE(gone[0].find(" u5!u "), std::string::npos) << gone[0];
  EXPECT_NE(gone[1].find(" u6!u "), std::string::npos) << gone[1];
  EXPECT_EQ(remote.size(), 2u);  // chat-2's u4 and u7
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
  const std::string untaken = UntilTheNetworkTakesARoom(dirPorts[0]);
  ASSERT_EQ(untaken, "") << "the network never took a room";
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
  // A CREATE as the table elects a new leader may wait for its retries (4 s,
  // each try up to 2 s) before the placing (up to 3 s).
  const std::string made = after.Ask("CREATE GN %#after t tn 0 0 key x", " after ", 15s);
  EXPECT_NE(made.find(" 613 after "), std::string::npos) << made;
  members.clear();
}

// 100 MSN clients on three chat nodes ask for 50 nicknames at once: each
// name is granted once on the whole network, the rest get 433; messages to
// a name reach its node; a name is free again on every node once its
// holder quits.
// Rooms made in a burst, before any heartbeat tells of members, spread by
// the rooms each node holds and is being given.
TEST(Network, ABurstOfRoomsSpreadsOverTheChatNodes) {
  NatsCluster nats;
  auto dir = Node(nats, "dir-a", true, false, "flood_rate = 0\nrooms_per_address = 0\n");
  auto chat1 = Node(nats, "chat-1", false, true);
  auto chat2 = Node(nats, "chat-2", false, true);
  const std::string untaken = UntilTheNetworkTakesARoom(dir->dirPort());
  ASSERT_EQ(untaken, "") << "the network never took a room";
  std::this_thread::sleep_for(2s);  // both chat nodes' heartbeats are in

  DirClient maker(dir->dirPort(), "maker");
  std::string burst;
  for (int i = 0; i < 4; ++i) burst += "CREATE GN %#burst" + std::to_string(i) + " t tn 0 0 key x\r\n";
  maker.line.Send(burst);
  std::map<uint16_t, int> roomsAt;
  for (int answers = 0; answers < 4;) {
    std::optional<std::string> l = maker.line.ReadLine(8s);
    ASSERT_TRUE(l) << "only " << answers << " of 4 rooms were made";
    if (l->find(" 613 maker ") == std::string::npos) continue;
    ++roomsAt[PortOf(*l)];
    ++answers;
  }
  EXPECT_GE(roomsAt[chat1->chatPort()], 1);
  EXPECT_GE(roomsAt[chat2->chatPort()], 1);
}

TEST(Network, ANicknameIsTheWholeNetworksAndMessagesFindItsNode) {
  NatsCluster nats;
  std::vector<std::unique_ptr<LiveEngine>> chats;
  for (int i = 1; i <= 3; ++i) chats.push_back(Node(nats, "chat-" + std::to_string(i), false, true));
  // The network is up once a nickname can be taken.
  ASSERT_TRUE(WaitFor(
      [&] {
        LineClient probe(chats[0]->chatPort());
        probe.Send(kMsnLogin + "NICK probe\r\n");
        return LineWith(probe, " 422 probe ", 3s) != "";
      },
      30s));

  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<LineClient>(chats[i % 3]->chatPort()));
  }
  for (int i = 0; i < 100; ++i) {
    clients[i]->Send(kMsnLogin + "NICK name" + std::to_string(i / 2) + "\r\n");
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
  // nodes, this one included, on three servers. The counter is on the
  // sending node, which knows toNick is held elsewhere (the race above picks
  // which node that is, and the holder's own node answers WHOIS in full).
  LineClient counter(sendingNode.chatPort());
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
  EXPECT_NE(LineWith(counter, " 312 counter counter ", 5s)
                .find("(node chat-" + std::to_string(from % 3 + 1) + ")"),
            std::string::npos);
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
        again.Send(kMsnLogin + "NICK " + nick + "\r\n");
        return LineWith(again, " 422 " + nick + " ", 3s) != "";
      },
      10s))
      << nick << " stayed taken after its holder quit";
}

// Two directories share one list of categories: a node joining adds its own,
// --add-category on one node (while it runs) reaches the other, and a
// category removed on one is gone on both; CREATE follows the shared list.
TEST(Network, TheCategoriesAreTheNetworks) {
  NatsCluster nats;
  auto dirA = Node(nats, "dir-a", true, false);
  auto chat = Node(nats, "chat-1", false, true);
  // The network is up once a room can be made in GN.
  ASSERT_TRUE(WaitFor(
      [&] {
        DirClient probe(dirA->dirPort(), "probe");
        return probe.Ask("CREATE GN %#probe t tn 0 0 key x", " 613 ").find(" 613 ") !=
               std::string::npos;
      },
      30s));
  // dir-b joins with a category of its own.
  auto dirB = Node(nats, "dir-b", true, false, "", {CategoryRecord{"OWN", "Our own", true}});
  // Both directories list `cats` (each follows the bucket a moment later).
  auto bothList = [&](const std::vector<std::string>& cats) {
    return WaitFor([&] {
      return DirClient(dirA->dirPort(), "a").ListCats() == cats &&
             DirClient(dirB->dirPort(), "b").ListCats() == cats;
    }, 10s);
  };
  EXPECT_TRUE(bothList({"GN - General", "OWN - Our own"}))
      << ::testing::PrintToString(DirClient(dirA->dirPort(), "a").ListCats());

  // The command line on dir-a's folder: its file and the network.
  ProgramRun added = RunProgram(dirA->dir(), "tarvelond", {"--add-category", "new", "New rooms"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Added category NEW (public): New rooms\n");
  EXPECT_TRUE(bothList({"GN - General", "NEW - New rooms", "OWN - Our own"}))
      << ::testing::PrintToString(DirClient(dirB->dirPort(), "b").ListCats());
  EXPECT_NE(RunProgram(dirA->dir(), "tarvelond", {"--list-categories"}).out.find("NEW\tpublic\tNew rooms"),
            std::string::npos);
  DirClient maker(dirB->dirPort(), "maker");
  EXPECT_NE(maker.Ask("CREATE NEW %#fresh t tn 0 0 key x", " 613 "), "");

  // The console's editor on dir-b writes the network too.
  dirB->Call([&] { SaveCategory(dirB->server(), "ed", "Edited", false); });
  ASSERT_TRUE(WaitFor([&] {
    return dirA->Call([&] { return FindCategory(dirA->server().st.Categories, "ED"); }) != 0;
  }, 10s));
  EXPECT_FALSE(dirA->Call([&] {  // private: LISTCATS leaves it out for a client
    return dirA->server().st.Categories[FindCategory(dirA->server().st.Categories, "ED")].IsPublic;
  }));

  // Removed on dir-b while it runs from its folder (its lock held): the
  // network only; the node's file is its own to write at its stop.
  const std::string fileBefore = dirB->dir().Read("categories.dat");
  {
    std::string reason;
    FolderLock running = FolderLock::Take(dirB->dir().path(), reason);
    ASSERT_TRUE(running.held()) << reason;
    ProgramRun removed = RunProgram(dirB->dir(), "tarvelond", {"--remove-category", "own"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "Removed category own on the network\n");
  }
  EXPECT_EQ(dirB->dir().Read("categories.dat"), fileBefore);
  const std::vector<std::string> shrunk = {"GN - General", "NEW - New rooms"};
  EXPECT_TRUE(bothList(shrunk));
  EXPECT_NE(DirClient(dirA->dirPort(), "late").Ask("CREATE OWN %#gone t tn 0 0 key x", " 701 "), "");

  // A node joining later with the removed category in its file does not bring it back.
  auto dirC = Node(nats, "dir-c", true, false, "", {CategoryRecord{"OWN", "Our own", true}});
  EXPECT_TRUE(WaitFor([&] { return DirClient(dirC->dirPort(), "c").ListCats() == shrunk; }, 10s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(DirClient(dirA->dirPort(), "a").ListCats(), shrunk);
}

// A chat node's client events reach the Services program of the other node
// (its control link, traced as "SERVICES-> "), under a slot number of that
// node's own; never the other way back, never an OPER and its password, and
// not from a sender that is no node of the network.
TEST(Network, ClientEventsReachEveryNodesServices) {
  NatsCluster nats;
  auto chat1 = Node(nats, "chat-1", false, true);
  auto chat2 = Node(nats, "chat-2", false, true);
  const std::string remoteSlot = std::to_string(cluster::RemoteClients::kFirstSlot);
  // Each node knows the other before the client comes.
  for (LiveEngine* node : {chat1.get(), chat2.get()}) {
    ASSERT_TRUE(WaitFor([&] {
      return node->Call([&] { return node->server().network().Figures()->servers; }) == 2;
    }, 30s));
  }
  LineClient alice(chat1->chatPort());
  RegisterMsn(alice, "IRC8", "alice");
  ASSERT_TRUE(WaitFor([&] {
    return chat2->Debug().find("SERVICES-> CONNECT C " + remoteSlot + " alice!") != std::string::npos;
  }, 10s));
  // A node joining later asks for the clients already there.
  auto chat3 = Node(nats, "chat-3", false, true);
  EXPECT_TRUE(WaitFor([&] {
    return chat3->Debug().find("SERVICES-> CONNECT C " + remoteSlot + " alice!") != std::string::npos;
  }, 30s));
  alice.Send("OPER staff secretpassword\r\nQUIT\r\n");
  for (LiveEngine* node : {chat2.get(), chat3.get()}) {
    EXPECT_TRUE(WaitFor([&] {
      return node->Debug().find("SERVICES-> DISCONNECT C " + remoteSlot + " alice!") !=
             std::string::npos;
    }, 10s));
  }
  // A message on chat-2's subject claiming a node that is not there.
  cluster::LinkSettings settings;
  settings.servers = cluster::SplitServers(nats.Urls());
  settings.watch = false;
  cluster::LinkEvents events;
  events.reachable = [](bool) {};
  {
    cluster::NatsLink forger(settings, events);
    forger.Publish(cluster::NatsLink::NodeSubject("chat-2"),
                   cluster::EncodeClientEvent("ghost", "CONNECT", "9 mallory!m 10.0.0.9 0"));
    std::this_thread::sleep_for(1s);
  }
  std::this_thread::sleep_for(500ms);
  const std::string trace = chat2->Debug();
  EXPECT_EQ(trace.find("mallory"), std::string::npos);
  EXPECT_EQ(trace.find("secretpassword"), std::string::npos);
  EXPECT_EQ(chat3->Debug().find("secretpassword"), std::string::npos);
  // chat-1 tells its own Services of alice once, and takes nothing back.
  EXPECT_EQ(chat1->Debug().find("CONNECT C " + remoteSlot), std::string::npos);

  // A DISCONNECT lost in a cut leaves chat-2 holding a client of chat-1 that
  // is gone (here one forged under chat-1's name): chat-1's whole roster,
  // told when asked (after a heal, here by a forged question), ends it.
  const std::string ghostSlot = std::to_string(cluster::RemoteClients::kFirstSlot + 1);
  cluster::NatsLink forger(settings, events);
  forger.Publish(cluster::NatsLink::NodeSubject("chat-2"),
                 cluster::EncodeClientEvent("chat-1", "CONNECT", "77 ghost!g 10.0.0.7 0"));
  ASSERT_TRUE(WaitFor([&] {
    return chat2->Debug().find("SERVICES-> CONNECT C " + ghostSlot + " ghost!g") != std::string::npos;
  }, 10s));
  forger.Publish(cluster::NatsLink::NodeSubject("chat-1"),
                 cluster::EncodeMessage("clients", "chat-2", {}));
  EXPECT_TRUE(WaitFor([&] {
    return chat2->Debug().find("SERVICES-> DISCONNECT C " + ghostSlot + " ghost!g") !=
           std::string::npos;
  }, 10s));
}

// The rooms table names only rooms that exist, and a row goes only where
// no room holds it: a restarted chat node's last run's rows go; a CREATE the
// chat node answers "exists" (it holds the room, whose row had gone) leaves
// the row it wrote; identical CREATEs through two directories at once give
// one 613 and one 705 and remove no row; an owner key with a tab reaches
// the chat node whole.
TEST(Network, ARoomRowIsRemovedOnlyWhereNoRoomHoldsIt) {
  NatsCluster nats;
  auto dirA = Node(nats, "dir-a", true, false);
  auto dirB = Node(nats, "dir-b", true, false);
  std::mutex mutex;
  std::map<std::string, int> removals;  // room key -> deletes seen
  cluster::LinkSettings settings;
  settings.servers = cluster::SplitServers(nats.Urls());
  cluster::LinkEvents events;
  events.reachable = [](bool) {};
  events.error = [](std::string) {};
  events.tableReset = [](cluster::Table) {};
  events.tableCaughtUp = [](cluster::Table) {};
  events.message = [](std::string, std::string, std::string) {};
  events.row = [&](cluster::Table table, std::string key, std::string, bool deleted) {
    std::lock_guard lock(mutex);
    if (table == cluster::Table::Rooms && deleted) ++removals[key];
  };
  auto removed = [&](const std::string& room) {
    std::lock_guard lock(mutex);
    return removals[cluster::NameKey(room)];
  };
  cluster::NatsLink watcher(settings, events);
  // chat-1's last run left the row of a room it held.
  NetworkRoom ghost{"%#ghost", "chat-1", "127.0.0.1", 6668, "GN", "tn", "", 1};
  std::atomic<bool> written{false};
  for (int i = 0; i < 20 && !written; ++i) {
    watcher.Put(cluster::Table::Rooms, cluster::NameKey(ghost.name), cluster::EncodeRoom(ghost),
                [&](bool ok) { written = ok; });
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(written);
  auto chat1 = Node(nats, "chat-1", false, true);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(UntilTheNetworkTakesARoom(dirA->dirPort()), "");
  DirClient finder(dirA->dirPort(), "finder");
  // Not before a directory's slowest placement could have come (about 12 s
  // from the row landing): a row that goes sooner can be one a directory is
  // still placing, and its client would be told 705 for a name nobody holds.
  // chat-1's clock starts once it has read the row, after `started`.
  std::this_thread::sleep_until(started + 10s);
  const std::string early = finder.Finds("%#ghost");
  if (std::chrono::steady_clock::now() < started + 11s) {
    EXPECT_NE(early.find(" 613 "), std::string::npos)
        << "the row went before a slow placement could have come";
  }
  // Asked five times a second: a FINDS every 10 ms for the grace's 12 s
  // would close the client for flooding.
  EXPECT_TRUE(WaitFor(
      [&] {
        std::this_thread::sleep_for(200ms);
        return finder.Finds("%#ghost").find(" 702 ") != std::string::npos;
      },
      30s))
      << "a restarted node's room row stayed";

  // A room of chat-1 whose row went (here removed by hand; a node found
  // dead has its rows swept) is made again through a directory before
  // chat-1 claims its row again: chat-1 answers "exists", and the row the
  // directory wrote, naming chat-1, stays.
  LineClient member(chat1->chatPort());
  RegisterIrc(member, "member");
  member.Send("JOIN #held\r\n");
  ASSERT_NE(LineWith(member, " 366 "), "");
  DirClient heldFinder(dirA->dirPort(), "heldfinder");
  ASSERT_TRUE(WaitFor(
      [&] {
        std::this_thread::sleep_for(100ms);
        return heldFinder.Finds("#held").find(" 613 ") != std::string::npos;
      },
      10s));
  auto dirAFinds = [&] { return dirA->Call([&] { return dirA->server().network().FindRoom("#held"); }); };
  // The CREATE must come before chat-1's next tick claims the row again.
  // When the tick wins, the directory finds chat-1's row and places nothing
  // (705 all the same): repeated until the directory did place it (under a
  // loaded machine the tick can win many times in a row).
  auto placements = [&] {
    const std::string debug = dirA->Debug();
    const std::string line = "placing #held on chat-1: answered exists";
    int n = 0;
    for (size_t at = debug.find(line); at != std::string::npos; at = debug.find(line, at + 1)) ++n;
    return n;
  };
  bool placed = false;
  for (int attempt = 0; attempt < 20 && !placed; ++attempt) {
    ASSERT_TRUE(WaitFor([&] { return dirAFinds().has_value(); }, 5s));
    const int deletes = removed("#held");
    watcher.Delete(cluster::Table::Rooms, cluster::NameKey("#held"));
    if (!WaitFor([&] { return !dirAFinds(); }, 1s)) continue;
    // The watcher has seen this test's own delete before counting on.
    ASSERT_TRUE(WaitFor([&] { return removed("#held") == deletes + 1; }, 2s));
    const int before = removed("#held");
    const int asked = placements();
    EXPECT_NE(heldFinder.Ask("CREATE GN #held t tn 0 0 key x", " 705 "), "");
    placed = WaitFor([&] { return placements() > asked; }, 1s);
    if (!placed) continue;
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(removed("#held"), before) << "the live room's row was removed";
  }
  ASSERT_TRUE(placed) << "the directory never asked chat-1 to place #held; its placements:\n"
                      << [&] {
                           std::string lines;
                           const std::string debug = dirA->Debug();
                           for (size_t at = debug.find("placing #held"); at != std::string::npos;
                                at = debug.find("placing #held", at + 1)) {
                             lines += debug.substr(at, debug.find('\n', at) - at) + "\n";
                           }
                           return lines;
                         }();
  EXPECT_NE(heldFinder.Finds("#held").find(" 613 "), std::string::npos);

  // Identical CREATEs through both directories at once.
  DirClient makerA(dirA->dirPort(), "makerA");
  DirClient makerB(dirB->dirPort(), "makerB");
  const int rooms = 10;
  for (int i = 0; i < rooms; ++i) {
    const std::string create = "CREATE GN %#twin" + std::to_string(i) + " t tn 0 0 key x\r\n";
    makerA.line.Send(create);
    makerB.line.Send(create);
  }
  int made = 0;
  int refused = 0;
  for (DirClient* maker : {&makerA, &makerB}) {
    int answers = 0;
    while (answers < rooms) {
      std::optional<std::string> l = maker->line.ReadLine(15s);
      if (!l) break;
      const bool yes = l->find(" 613 " + maker->nick + " ") != std::string::npos;
      const bool no = l->find(" 705 " + maker->nick + " ") != std::string::npos;
      made += yes;
      refused += no;
      answers += yes || no;
    }
  }
  EXPECT_EQ(made, rooms);
  EXPECT_EQ(refused, rooms);
  std::this_thread::sleep_for(1s);
  for (int i = 0; i < rooms; ++i) {
    const std::string room = "%#twin" + std::to_string(i);
    EXPECT_EQ(removed(room), 0) << room;
    EXPECT_NE(finder.Finds(room).find(" 613 "), std::string::npos) << room;
  }

  // An owner key with a tab: the room is placed, its key whole.
  EXPECT_NE(finder.Ask("CREATE GN %#tabkey t tn 0 0 k\tey x", " 613 "), "");
  EXPECT_EQ(chat1->Call([&] {
              const int index = chat1->server().FindRoom("%#tabkey");
              return index == 0 ? std::string("(none)")
                                : std::as_const(chat1->server().st.Rooms)[index].OwnerKey;
            }),
            "k\tey");
}

// Writes a row from a link of its own (as a node's earlier run, a late
// write or a node that hears nothing would); tried for up to 10 s.
bool WriteRow(const NatsCluster& nats, cluster::Table table, const std::string& key,
              const std::string& value) {
  cluster::LinkSettings settings;
  settings.servers = cluster::SplitServers(nats.Urls());
  settings.watch = false;
  cluster::LinkEvents events;
  events.reachable = [](bool) {};
  events.error = [](std::string) {};
  std::atomic<bool> written{false};
  cluster::NatsLink writer(settings, events);
  for (int i = 0; i < 20 && !written; ++i) {
    writer.Put(table, key, value, [&](bool ok) { written = ok; });
    std::this_thread::sleep_for(500ms);
  }
  writer.StopThreads();
  return written;
}

bool WriteNickRow(const NatsCluster& nats, const std::string& node, const std::string& nick) {
  return WriteRow(nats, cluster::Table::Nicks, cluster::NameKey(nick),
                  cluster::EncodeNick(node, nick));
}

// A node started again under its name within node_timeout finds its last
// run's nickname rows (its name stayed live, so no node swept them): it
// removes those it does not hold, and the names are free again.
TEST(Network, ANodeStartedAgainForgetsItsLastRunsNicknames) {
  NatsCluster nats;
  auto other = Node(nats, "chat-2", false, true);
  // Until chat-2 has made the bucket the write fails: it is tried again.
  ASSERT_TRUE(WriteNickRow(nats, "chat-1", "ghost"));
  auto chat1 = Node(nats, "chat-1", false, true);
  EXPECT_TRUE(WaitFor([&] { return WelcomedAs(chat1->chatPort(), "ghost"); }, 20s));
}

// --add-category in a node's folder while its network cannot be reached:
// a failure, and the file stays as it was.
TEST(Network, ACategoryChangeWithoutTheNetworkChangesNothing) {
  TempDir folder;
  WriteSettings(folder, TestOptions());
  folder.Write("tarvelon.toml", "network = \"nats://127.0.0.1:" + std::to_string(FreePort()) +
                                    "\"\nnode_name = \"alone\"\n");
  const std::string before = folder.Read("categories.dat");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"--add-category", "NEW", "New rooms"},
        std::vector<std::string>{"--remove-category", "GN"}}) {
    ProgramRun run = RunProgram(folder, "tarvelond", command, 20s);
    EXPECT_EQ(run.status, 1) << command[0];
    EXPECT_NE(run.err.find("the network's categories were not changed: the network could not be "
                           "reached within 5 s"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(folder.Read("categories.dat"), before) << command[0];
  }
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
  chat.Send(kMsnLogin + "NICK alice\r\n");
  EXPECT_NE(LineWith(chat, "cannot be reached", 5s), "");
  EXPECT_NE(LineWith(chat, " 433 alice ", 5s), "");
}

// Two chat nodes, chat-a and chat-b, of one NATS cluster; `toml` is added
// to both nodes' tarvelon.toml.
struct TwoChatNodes {
  explicit TwoChatNodes(const std::string& toml = "") {
    for (const char* name : {"chat-a", "chat-b"}) {
      nodes.push_back(std::make_unique<LiveEngine>(
          std::function<void(ServerOptions&)>{}, [&](EngineConfig& config) {
            WriteNodeFiles(config.dataFolder, NodeToml(nats, name, false, true) + toml);
          }));
    }
    // The network is up once each node has taken a nickname and sees the other.
    for (auto& node : nodes) {
      EXPECT_TRUE(WaitFor([&] { return WelcomedAs(node->chatPort(), "probe"); }, 30s));
    }
    EXPECT_TRUE(WaitFor([&] { return Figures(*a()).servers == 2 && Figures(*b()).servers == 2; },
                        10s));
  }
  LiveEngine* a() { return nodes[0].get(); }
  LiveEngine* b() { return nodes[1].get(); }
  static NetworkFigures Figures(LiveEngine& node) {
    return node.Call([&] { return node.server().network().Figures().value_or(NetworkFigures{}); });
  }
  // Waits until `node`'s copy of the nicknames table names where `nick` is.
  static bool Knows(LiveEngine& node, const std::string& nick, const std::string& where) {
    return WaitFor(
        [&] { return node.Call([&] { return node.server().network().NickNode(nick); }) == where; },
        5s);
  }
  static int SlotOf(LiveEngine& node, const std::string& nick) {
    return node.Call([&] { return node.server().FindRecipient(nick); });
  }
  // An MSN client asks for `nick`: its 422 (granted) or 433 line.
  static std::string AskNick(LiveEngine& node, const std::string& nick,
                             std::unique_ptr<LineClient>* keep = nullptr) {
    auto client = std::make_unique<LineClient>(node.chatPort());
    client->Send(kMsnLogin + "NICK " + nick + "\r\n");
    std::string answer;
    while (std::optional<std::string> l = client->ReadLine(5s)) {
      if (l->find(" 422 " + nick + " ") != std::string::npos ||
          l->find(" 433 " + nick + " ") != std::string::npos) {
        answer = *l;
        break;
      }
    }
    if (keep) *keep = std::move(client);
    return answer;
  }

  NatsCluster nats;
  std::vector<std::unique_ptr<LiveEngine>> nodes;
};

// Every NATS server goes silent (stopped: its connections stay open, nothing
// is answered) just as a nickname is asked: the client has its answer, the
// notice and 433, within 5 s, though the table's writes queued on the node
// wait out their time-outs (before, over 10 s). Once the servers answer again the
// name is free on the other node, even if the timed-out write landed.
TEST(Network, ANicknameAskedAsNatsGoesSilentIsAnsweredInFiveSeconds) {
  TwoChatNodes net;
  for (int i = 0; i < 3; ++i) net.nats.Pause(i, true);
  const auto asked = std::chrono::steady_clock::now();
  LineClient chat(net.a()->chatPort());
  chat.Send(kMsnLogin + "NICK silent\r\n");
  EXPECT_NE(LineWith(chat, "cannot be reached", 10s), "");
  const auto answeredMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - asked)
                              .count();
  EXPECT_NE(LineWith(chat, " 433 silent ", 2s), "");
  EXPECT_LE(answeredMs, 5600);
  std::cout << "[ figures  ] a nickname asked as NATS went silent was answered in "
            << answeredMs << " ms\n";
  for (int i = 0; i < 3; ++i) net.nats.Pause(i, false);
  EXPECT_TRUE(WaitFor([&] { return TwoChatNodes::AskNick(*net.b(), "silent").find(" 422 ") !=
                                   std::string::npos; },
                      30s));
}

// A row under chat-a's name that no client of chat-a holds (a NICK answered
// by the notice whose write landed later, after its left row was dropped):
// the next client of chat-a asking for the name is given it. Before, chat-a
// refused the name, and every node did, until chat-a stopped.
TEST(Network, ANicknameRowOfThisNodeThatNobodyHoldsGoesToTheAsker) {
  TwoChatNodes net;
  ASSERT_TRUE(WriteNickRow(net.nats, "chat-a", "orphan"));
  ASSERT_TRUE(TwoChatNodes::Knows(*net.b(), "orphan", "chat-a"));
  std::unique_ptr<LineClient> holder;
  EXPECT_NE(TwoChatNodes::AskNick(*net.a(), "orphan", &holder).find(" 422 "), std::string::npos);
  EXPECT_NE(TwoChatNodes::AskNick(*net.b(), "orphan").find(" 433 "), std::string::npos);
  EXPECT_NE(TwoChatNodes::AskNick(*net.a(), "orphan").find(" 433 "), std::string::npos);
}

// A directory places a CREATE on a chat node whose heartbeat is in the
// table but that listens on no subject: the request is surely not
// delivered (asked again for 4 s, as after a move to another NATS server),
// the client gets 999 and the room's row goes (a second CREATE
// of the name is placed again, not refused with 705).
TEST(Network, APlacementNoChatNodeHeardLeavesNoRow) {
  NatsCluster nats;
  auto dir = Node(nats, "dir", true, false);
  cluster::NodeRow ghost;
  ghost.name = "ghost";
  ghost.chat = true;
  ghost.address = "127.0.0.1";
  ghost.port = 1;
  auto servers = [&] {
    return dir->Call([&] { return dir->server().network().Figures().value_or(NetworkFigures{}); })
        .servers;
  };
  // Written until the directory has made the table and sees the node.
  ASSERT_TRUE(WaitFor([&] {
    return WriteRow(nats, cluster::Table::Nodes, "ghost", cluster::EncodeNode(ghost)) &&
           WaitFor([&] { return servers() == 2; }, 2s);
  }, 30s));
  DirClient maker(dir->dirPort(), "maker");
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(maker.Ask("CREATE GN %#unheard t tn 0 0 key x", " 999 ", 8s), "") << i;
    EXPECT_TRUE(WaitFor(
        [&] { return !dir->Call([&] { return dir->server().network().FindRoom("%#unheard"); }); },
        2s))
        << i;
  }
}

// KILL by staff on chat-a of a client on chat-b: chat-b puts it off with
// the lines of a KILL there, its room hears the QUIT, and the killer hears
// what a KILL of its own node's client tells it (nothing; 401 for nobody).
TEST(Network, AKillCrossesToTheNodeHoldingTheClient) {
  TwoChatNodes net;
  LineClient killer(net.a()->chatPort());
  RegisterIrc(killer, "boss");
  LineClient victim(net.b()->chatPort());
  RegisterIrc(victim, "troll");
  LineClient watcher(net.b()->chatPort());
  RegisterIrc(watcher, "watcher");
  victim.Send("JOIN #r\r\n");
  ASSERT_NE(LineWith(victim, " 366 "), "");
  watcher.Send("JOIN #r\r\n");
  ASSERT_NE(LineWith(watcher, " 366 "), "");
  ASSERT_TRUE(net.Knows(*net.a(), "troll", "chat-b"));

  // Only a client with the power to KILL on its own node may.
  killer.Send("KILL troll :no power\r\n");
  EXPECT_NE(LineWith(killer, " 481 boss "), "");
  const int slot = net.SlotOf(*net.a(), "boss");
  net.a()->Call([&] { net.a()->server().SetStaff(slot, true, 3); });

  killer.Send("KILL troll :flooding\r\n");
  const std::vector<std::string> last = victim.ReadUntil("ERROR :Closing Link", 5s);
  ASSERT_GE(last.size(), 2u);
  EXPECT_TRUE(last[last.size() - 2].starts_with(":boss!")) << last[last.size() - 2];
  EXPECT_TRUE(last[last.size() - 2].ends_with(" KILL troll :flooding")) << last[last.size() - 2];
  EXPECT_EQ(last.back(), "ERROR :Closing Link: troll[127.0.0.1]: Killed (boss (flooding))");
  EXPECT_TRUE(victim.WaitClosed(5s));
  const std::string quit = LineWith(watcher, " QUIT ");
  EXPECT_TRUE(quit.starts_with(":troll!")) << quit;
  EXPECT_TRUE(quit.ends_with(" QUIT :Killed (boss (flooding))")) << quit;
  EXPECT_TRUE(WaitFor(
      [&] { return net.b()->Alerts().find("(troll) was killed by boss: flooding") != std::string::npos; },
      5s));

  // The killer heard nothing of the KILL itself: the next answer it reads is
  // the one to its next line. The name is free on both nodes afterwards.
  killer.Send("KILL nobody\r\n");
  const std::vector<std::string> answer = killer.ReadUntil(" 401 boss nobody ", 5s);
  ASSERT_FALSE(answer.empty());
  EXPECT_NE(answer.back().find(" 401 boss nobody :No such nick/channel"), std::string::npos);
  for (const std::string& l : answer) EXPECT_EQ(l.find("troll"), std::string::npos) << l;
  ASSERT_TRUE(net.Knows(*net.a(), "troll", ""));
  killer.Send("KILL troll\r\n");
  EXPECT_NE(LineWith(killer, " 401 boss troll "), "");
  EXPECT_NE(net.AskNick(*net.a(), "troll").find(" 422 "), std::string::npos);
}

// Services' BROADCAST on chat-a reaches the members of the rooms of both
// nodes, each addressed to its room, and nobody outside a room.
TEST(Network, ABroadcastReachesTheRoomsOfEveryChatNode) {
  TwoChatNodes net;
  LineClient here(net.a()->chatPort());
  RegisterIrc(here, "here");
  LineClient there(net.b()->chatPort());
  RegisterIrc(there, "there");
  LineClient outside(net.b()->chatPort());
  RegisterIrc(outside, "outside");
  here.Send("JOIN #ra\r\n");
  ASSERT_NE(LineWith(here, " 366 "), "");
  there.Send("JOIN #rb\r\n");
  ASSERT_NE(LineWith(there, " 366 "), "");

  net.a()->Call([&] { net.a()->engine().services().HandleServicesMessage("BROADCAST C :tea\r\n"); });
  EXPECT_NE(LineWith(here, " NOTICE #ra :tea"), "");
  EXPECT_NE(LineWith(there, " NOTICE #rb :tea"), "");
  outside.Send("PING :mark\r\n");
  for (const std::string& l : outside.ReadUntil("mark", 5s)) {
    EXPECT_EQ(l.find("NOTICE"), std::string::npos) << l;
  }
}

// Node messages from no node of the network, and ones that are not whole,
// are dropped; the same message from a live node is taken.
TEST(Network, MessagesFromNoNodeOrNotWholeAreDropped) {
  TwoChatNodes net;
  LineClient there(net.b()->chatPort());
  RegisterIrc(there, "there");
  there.Send("JOIN #rb\r\n");
  ASSERT_NE(LineWith(there, " 366 "), "");

  std::atomic<bool> up{false};
  cluster::LinkEvents events;
  events.reachable = [&](bool reachable) { up = reachable; };
  events.tableReset = [](cluster::Table) {};
  events.tableCaughtUp = [](cluster::Table) {};
  events.row = [](cluster::Table, std::string, std::string, bool) {};
  events.message = [](std::string, std::string, std::string) {};
  events.error = [](std::string) {};
  cluster::LinkSettings settings;
  std::stringstream urls(net.nats.Urls());
  for (std::string url; std::getline(urls, url, ',');) settings.servers.push_back(url);
  settings.node = "intruder";
  cluster::NatsLink intruder(settings, events);
  ASSERT_TRUE(WaitFor([&] { return up.load(); }, 10s));
  const std::string subject = cluster::NatsLink::NodeSubject("chat-b");
  for (const std::string& message : {
           cluster::EncodeMessage("broadcast", "intruder", {"from no node"}),
           cluster::EncodeMessage("broadcast", "chat-b", {"from itself"}),
           cluster::EncodeMessage("broadcast", "chat-a", {"two\r\nlines\r\n"}),
           cluster::EncodeMessage("broadcast", "chat-a", {"bare\rlines"}),
           cluster::EncodeMessage("deliver", "chat-a", {"there", ":x NOTICE there :a\rKILL\r\n"}),
           cluster::EncodeMessage("deliver", "chat-a", {"there", ":x PRIVMSG there :a\r\nQUIT\r\n"}),
           cluster::EncodeMessage("deliver", "chat-a", {"there"}),
           cluster::EncodeMessage("kill", "intruder", {"there", "x", "x@y", "why"}),
           cluster::EncodeMessage("kill", "chat-a", {"there", "x\r\n", "x@y", "why"}),
           std::string("broadcast"),
       }) {
    intruder.Publish(subject, message);
  }
  intruder.Publish(subject, cluster::EncodeMessage("broadcast", "chat-a", {"from chat-a"}));
  const std::vector<std::string> heard = there.ReadUntil("from chat-a", 5s);
  ASSERT_FALSE(heard.empty());
  EXPECT_NE(heard.back().find(" NOTICE #rb :from chat-a"), std::string::npos) << heard.back();
  for (const std::string& l : heard) {
    EXPECT_EQ(l.find("PRIVMSG"), std::string::npos) << l;
    EXPECT_EQ(l.find("KILL"), std::string::npos) << l;
    EXPECT_EQ(l.find("from no node"), std::string::npos) << l;
    EXPECT_EQ(l.find("from itself"), std::string::npos) << l;
    EXPECT_EQ(l.find("lines"), std::string::npos) << l;
  }
  EXPECT_NE(net.SlotOf(*net.b(), "there"), 0);
}

// A nickname Services give (OPEROK C, FNICK) is taken in the shared table:
// refused on the other node while held, free once changed; one held on the
// other node is not given.
TEST(Network, ANicknameServicesGiveIsTheWholeNetworks) {
  TwoChatNodes net;
  LineClient alice(net.a()->chatPort());
  RegisterIrc(alice, "alice");
  auto control = [&](const std::string& message) {
    net.a()->Call([&] { net.a()->engine().services().HandleServicesMessage(message); });
  };
  auto pipe = [&](const std::string& line) {
    net.a()->Call([&] { net.a()->engine().services().HandlePipeLine(line); });
  };

  control("OPEROK C alice Boss 2\r\n");
  EXPECT_NE(LineWith(alice, " NICK :Boss"), "");
  EXPECT_NE(LineWith(alice, " 381 Boss "), "");
  EXPECT_NE(net.AskNick(*net.b(), "Boss").find(" 433 "), std::string::npos);

  pipe("FNICK Boss Forced");
  EXPECT_NE(LineWith(alice, " NICK :Forced"), "");
  EXPECT_NE(net.AskNick(*net.b(), "forced").find(" 433 "), std::string::npos);
  std::unique_ptr<LineClient> bob;
  EXPECT_NE(net.AskNick(*net.b(), "Boss", &bob).find(" 422 "), std::string::npos)
      << "Boss stayed taken after its holder changed it";

  // Names held on chat-b: FNICK is refused, OPEROK gives the name with digits.
  ASSERT_TRUE(net.Knows(*net.a(), "Boss", "chat-b"));
  pipe("FNICK Forced Boss");
  EXPECT_TRUE(WaitFor([&] { return net.a()->Alerts().find("the nickname Boss, which the network refused") != std::string::npos; }, 5s));
  EXPECT_NE(net.SlotOf(*net.a(), "Forced"), 0);
  control("OPEROK C Forced Boss 2\r\n");
  const std::string renamed = LineWith(alice, " NICK :Boss");
  ASSERT_NE(renamed, "");
  EXPECT_FALSE(renamed.ends_with(" NICK :Boss")) << renamed;
  EXPECT_NE(LineWith(alice, " 381 Boss"), "");
  EXPECT_EQ(net.SlotOf(*net.a(), "Boss"), 0);
  EXPECT_NE(net.SlotOf(*net.b(), "Boss"), 0);
}

// A NICK repeated before the first one's create-if-absent has answered
// waits for that answer: one welcome, then the 433 a NICK of the name the
// client holds gets; the name is the client's once, and free after QUIT. A
// grant that does not become the client's nickname is given back.
TEST(Network, ARepeatedNickWaitsForTheFirstAnswer) {
  TwoChatNodes net;
  LineClient twice(net.a()->chatPort());
  twice.Send(kMsnLogin + "NICK dup\r\nNICK dup\r\n");
  const std::vector<std::string> lines = twice.ReadUntil(" 433 dup ", 5s);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(" 433 dup "), std::string::npos);
  int welcomes = 0;
  for (const std::string& l : lines) welcomes += l.find(" 422 dup ") != std::string::npos;
  EXPECT_EQ(welcomes, 1);
  ASSERT_TRUE(net.Knows(*net.b(), "dup", "chat-a"));
  EXPECT_NE(net.AskNick(*net.b(), "dup").find(" 433 "), std::string::npos);

  // Two asks of one connection for one name, straight to the node: both
  // answered with the first one's grant; the name is not the client's, so
  // the row goes.
  LiveEngine& a = *net.a();
  const int slot = net.SlotOf(a, "dup");
  std::vector<NetworkNick> answers;
  a.Call([&] {
    const ConnectionId id = a.server().ConnectionIdOf(Side::Chat, slot);
    for (int i = 0; i < 2; ++i) {
      a.server().network().ReserveNick(id, "spare", [&](NetworkNick r) { answers.push_back(r); });
    }
  });
  ASSERT_TRUE(WaitFor([&] { return a.Call([&] { return answers.size(); }) == 2; }, 5s));
  EXPECT_EQ(answers, (std::vector<NetworkNick>{NetworkNick::Granted, NetworkNick::Granted}));
  EXPECT_TRUE(WaitFor([&] { return net.AskNick(*net.b(), "spare").find(" 422 ") != std::string::npos; }, 5s))
      << "a grant the client never took stayed in the table";

  twice.Send("QUIT\r\n");
  EXPECT_TRUE(twice.WaitClosed(5s));
  EXPECT_TRUE(WaitFor([&] { return net.AskNick(*net.b(), "dup").find(" 422 ") != std::string::npos; }, 5s));
}

// With strict_dialect the lines are as written, where the chat server has
// no WHOIS: the unknown-command reply, never a line naming a node.
TEST(Network, StrictWhoisGivesTheWrittenLines) {
  TwoChatNodes net("strict_dialect = true\n");
  LineClient asker(net.a()->chatPort());
  RegisterIrc(asker, "asker");
  LineClient far(net.b()->chatPort());
  RegisterIrc(far, "far");
  ASSERT_TRUE(net.Knows(*net.a(), "far", "chat-b"));
  asker.Send("WHOIS asker\r\nWHOIS far\r\nWHOIS chat-b far\r\nPING :mark\r\n");
  int unknown = 0;
  // PING is no command as written either: its 421 ends the answers.
  for (const std::string& l : asker.ReadUntil(" 421 asker PING ", 5s)) {
    unknown += l.find(" 421 asker WHOIS :Unknown command") != std::string::npos;
    EXPECT_EQ(l.find("node"), std::string::npos) << l;
    EXPECT_EQ(l.find(" 312 "), std::string::npos) << l;
  }
  EXPECT_EQ(unknown, 3);
}

// A NATS step that fails at the start is named in an alert, and the node
// runs on cut off.
TEST(Network, ANatsStepThatFailsIsNamedInAnAlert) {
  struct Case {
    std::string network;
    std::string alert;
  };
  for (const Case& c : std::vector<Case>{
           {" , ", "The network setting names no NATS server."},
           {"nats://127.0.0.1:abc", "NATS connection failed: Invalid Argument."},
       }) {
    LiveEngine node({}, [&](EngineConfig& config) {
      WriteNodeFiles(config.dataFolder, "network = \"" + c.network + "\"\nnode_name = \"alone\"\n");
    });
    EXPECT_TRUE(WaitFor([&] { return node.Alerts().find("Node alone: " + c.alert) != std::string::npos; }, 5s))
        << c.network << ": " << node.Alerts();
    DirClient maker(node.dirPort(), "maker");
    EXPECT_NE(maker.Ask("CREATE GN %#cut t tn 0 0 key x", "cannot be reached"), "") << c.network;
  }
}

}  // namespace
}  // namespace tarvelon::testing
