#include "cluster/cluster_node.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include "core/server.h"
#include "core/staff_actions.h"
#include "core/text.h"
#include "services/client_events.h"

namespace tarvelon::cluster {

namespace {

constexpr std::string_view kPlace = "place";
constexpr std::string_view kDeliver = "deliver";
constexpr std::string_view kKill = "kill";
constexpr std::string_view kBroadcast = "broadcast";
constexpr std::string_view kClientEvent = "client";
// A node asks another for its clients (it has just come to know it).
constexpr std::string_view kClientsAsked = "clients";
// Brackets a node's whole roster ("begin", the CONNECTs, "end").
constexpr std::string_view kRoster = "roster";
// How long a request waits for the other node's answer.
constexpr int kRequestTimeoutMs = 3000;
// A link that comes back this soon (a NATS server of the cluster went and
// the client moved to another) has not cut the node off.
constexpr int64_t kReconnectGraceMs = 3000;
// How long a client's table write is tried again (CreateRow).
constexpr int64_t kCreateRetryMs = 4000;
// A NICK is answered within this, by the table or with the notice: room for
// the retries' 4 s and most of a last try's 2 s. The table's answer can come
// much later when the NICK's write waits behind others that each wait out
// their time-out on a server gone silent.
constexpr int kNickAnswerMs = 5000;
// How long one table write or read waits for its answer (cluster/nats_link.cpp).
constexpr int64_t kTableOpMs = 2000;
// How long a row under this node's name for a room it does not hold stays:
// longer than a directory's slowest placement from its row landing to its
// PLACE coming: the retries (a landed try whose answer was lost), the last
// try, the read after "exists", the request's wait, and a second's margin
// (about 12 s).
constexpr int64_t kOrphanGraceMs =
    kCreateRetryMs + 2 * kTableOpMs + kRequestTimeoutMs + 1000;
// The left rows read at one tick (RemoveLeftRows).
constexpr int kLeftRowsPerTick = 64;

// How a placement ended, for the debug line of one that failed.
std::string PlacementAnswer(RequestOutcome outcome, const std::string& reply) {
  switch (outcome) {
    case RequestOutcome::Answered: return "answered " + reply.substr(0, 16);
    case RequestOutcome::NotDelivered: return "not delivered";
    case RequestOutcome::TimedOut: return "no answer";
    case RequestOutcome::Stopped: return "stopped";
  }
  return "?";
}

}  // namespace

std::string ServersForLog(std::string_view list) {
  std::string out;
  for (const std::string& server : SplitServers(list)) {
    size_t hostStart = server.find("://");
    hostStart = hostStart == std::string::npos ? 0 : hostStart + 3;
    size_t at = server.find('@', hostStart);
    size_t slash = server.find('/', hostStart);
    std::string shown = server;
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      shown = server.substr(0, hostStart) + server.substr(at + 1);
    }
    out += (out.empty() ? "" : ",") + shown;
  }
  return out;
}

namespace {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "node";
  return name;
}

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ClusterNode::ClusterNode(Server& server)
    : server_(server),
      io_(server.io()),
      timeoutMs_(int64_t{server.extended().nodeTimeout} * 1000),
      directory_(server.extended().directoryNode),
      chat_(server.extended().chatNode),
      tick_(server.io()) {
  const ExtendedSettings& settings = server.extended();
  name_ = NodeToken(settings.nodeName.empty() ? HostName() : settings.nodeName);
  address_ = settings.publicAddress;
  LinkSettings link;
  link.servers = SplitServers(settings.network);
  link.node = name_;
  link.replicas = ReplicasFor(settings.networkReplicas, link.servers.size());
  link_ = std::make_unique<NatsLink>(std::move(link), Events());
  categories_ = std::make_unique<NetworkCategories>(server_, *link_, [this](std::string text) {
    Post([this, text = std::move(text)] { server_.LogAlert("Node " + name_ + ": " + text); });
  });
  server_.LogAlert("This server is node " + name_ + " of the network " +
                   ServersForLog(settings.network) + ".");
  Tick();
}

ClusterNode::~ClusterNode() {
  // The link's threads end first: after this nothing posts to the engine.
  // link_ stays set while they end: a job's callback may call it (a create
  // whose row exists reads it), and reset() clears the pointer first.
  link_->StopThreads();
  link_.reset();
}

void ClusterNode::Stop() {
  tick_.cancel();
  // A node that stops on purpose takes its rows with it at once.
  if (connected_) {
    for (const auto& [key, value] : published_) link_->Delete(Table::Rooms, key);
    for (const auto& [key, held] : held_) link_->Delete(Table::Nicks, key);
    link_->Delete(Table::Nodes, name_);
  }
  published_.clear();
}

LinkEvents ClusterNode::Events() {
  LinkEvents events;
  events.reachable = [this](bool up) { Post([this, up] { OnReachable(up); }); };
  events.tableReset = [this](Table table) {
    Post([this, table] {
      if (table == Table::Categories) return categories_->Reset();
      // The copy stays in use until the watcher has caught up.
      if (table == Table::Nodes) {
        unconfirmedNodes_.clear();
        for (const auto& [node, seen] : nodes_) unconfirmedNodes_.insert(node);
      }
      if (table != Table::Rooms) return;
      unconfirmedRooms_.clear();
      for (const auto& [key, room] : rooms_) unconfirmedRooms_.insert(key);
    });
  };
  events.tableCaughtUp = [this](Table table) {
    Post([this, table] {
      if (table == Table::Categories) return categories_->CaughtUp();
      if (table == Table::Nicks && !nicksRead_) return ForgetLastRunsNicks();
      if (table == Table::Nodes) {
        // A node whose row was removed while the old watcher was gone (the
        // sweep of a dead node, as a NATS server went) never comes back
        // through the new one: without this it stayed, and a directory not
        // judging liveness (its own heartbeat late) placed rooms on it.
        for (const std::string& node : unconfirmedNodes_) NodeGone(node);
        unconfirmedNodes_.clear();
      }
      if (table != Table::Rooms) return;
      for (const std::string& key : unconfirmedRooms_) rooms_.erase(key);
      unconfirmedRooms_.clear();
    });
  };
  events.row = [this](Table table, std::string key, std::string value, bool deleted) {
    Post([this, table, key = std::move(key), value = std::move(value), deleted] {
      OnRow(table, key, value, deleted);
    });
  };
  events.message = [this](std::string, std::string data, std::string reply) {
    Post([this, data = std::move(data), reply = std::move(reply)] { OnMessage(data, reply); });
  };
  events.error = [this](std::string text) {
    Post([this, text = std::move(text)] { server_.LogAlert("Node " + name_ + ": " + text); });
  };
  return events;
}

bool ClusterNode::Reachable() const {
  return connected_ || (lostMs_ != 0 && server_.NowMs() - lostMs_ < kReconnectGraceMs);
}

void ClusterNode::OnReachable(bool up) {
  if (up == connected_) return;
  connected_ = up;
  if (up) {
    lostMs_ = 0;
    // What was written while cut off may be lost: everything is written
    // again, and the rows of rooms that went meanwhile are removed.
    for (const auto& [key, value] : published_) leftRows_.insert({Table::Rooms, key});
    published_.clear();
    SendHeartbeat();  // first: the other nodes must not count this one dead
    RemoveLeftRows();
    PublishRooms();
    // Events missed while cut off: every known node is asked for its clients
    // and told this node's.
    for (const auto& [node, seen] : nodes_) AskClientsOf(node);
    ClaimNicksAgain();
    server_.LogAlert("Node " + name_ + " reaches the network.");
  } else {
    lostMs_ = server_.NowMs();
    server_.LogAlert("Node " + name_ + " has lost the network; it keeps its rooms.");
  }
}

void ClusterNode::OnRow(Table table, const std::string& key, const std::string& value,
                        bool deleted) {
  if (table == Table::Categories) {
    categories_->Row(key, value, deleted);
  } else if (table == Table::Rooms) {
    unconfirmedRooms_.erase(key);
    std::optional<NetworkRoom> room = deleted ? std::nullopt : DecodeRoom(value);
    if (room) {
      rooms_[key] = std::move(*room);
    } else {
      rooms_.erase(key);
    }
  } else if (table == Table::Nicks) {
    std::optional<NickRow> row = deleted ? std::nullopt : DecodeNick(value);
    if (row) {
      nicks_[key] = row->node;
    } else {
      nicks_.erase(key);
    }
  } else if (table == Table::Nodes) {
    unconfirmedNodes_.erase(key);
    std::optional<NodeRow> row = deleted ? std::nullopt : DecodeNode(value);
    if (!row) return NodeGone(key);
    // A row read again unchanged (a watcher that started again) is no sign of life.
    auto it = nodes_.find(key);
    // A node this one has just come to know (it joined, or this one did):
    // its clients are asked for, for this node's Services.
    // So is one heard again after it seemed dead: its events meanwhile were dropped.
    if ((it == nodes_.end() || !IsLive(key)) && connected_) AskClientsOf(key);
    if (it != nodes_.end() && it->second.row == *row) return;
    nodes_[key] = NodeSeen{std::move(*row), server_.NowMs()};
    swept_.erase(key);
  }
}

void ClusterNode::NodeGone(const std::string& node) {
  nodes_.erase(node);
  // Its clients are gone for this node's Services too.
  for (const std::string& line : remoteClients_.Forget(node)) {
    server_.services().SendToServices(line);
  }
}

bool ClusterNode::WatchingNodes() const {
  // The node's own heartbeat changes at every tick: while it comes back, the
  // watcher is up and a silent node is really silent.
  auto self = nodes_.find(name_);
  return self != nodes_.end() && server_.NowMs() - self->second.heardMs <= timeoutMs_ / 2;
}

bool ClusterNode::IsLive(const std::string& node) const {
  if (node == name_) return true;
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return false;
  return !WatchingNodes() || server_.NowMs() - it->second.heardMs <= timeoutMs_;
}

std::optional<NetworkRoom> ClusterNode::FindRoom(std::string_view name) const {
  auto it = rooms_.find(NameKey(name));
  if (it == rooms_.end() || !IsLive(it->second.node)) return std::nullopt;
  return it->second;
}

void ClusterNode::CreateRoom(NetworkRoomRequest request,
                             std::function<void(NetworkCreate, const NetworkRoom&)> done) {
  if (!Reachable()) return done(NetworkCreate::CutOff, {});
  // The live chat node with the least load: its members and its rooms, those
  // being placed included, each room counting as one (a burst of CREATEs
  // comes between two heartbeats, at the same member counts); then by name.
  std::unordered_map<std::string, int> load = placing_;
  for (const auto& [key, room] : rooms_) ++load[room.node];
  // A node heard within node_timeout comes first: while this node's own
  // heartbeat is late it judges nobody dead, and the least loaded node may
  // be one that died (its rooms swept, so it holds none).
  const NodeSeen* best = nullptr;
  int bestLoad = 0;
  bool bestFresh = false;
  for (const auto& [node, seen] : nodes_) {
    if (!seen.row.chat || !IsLive(node)) continue;
    const int nodeLoad = seen.row.members + load[node];
    const bool fresh = server_.NowMs() - seen.heardMs <= timeoutMs_;
    if (!best || fresh > bestFresh || (fresh == bestFresh && nodeLoad < bestLoad)) {
      best = &seen;
      bestLoad = nodeLoad;
      bestFresh = fresh;
    }
  }
  if (!best) return done(NetworkCreate::NoChatNode, {});
  NetworkRoom room;
  room.name = request.name;
  room.node = best->row.name;
  room.address = best->row.address;
  room.port = best->row.port;
  room.category = request.category;
  room.modes = request.modes;
  room.topic = request.topic;
  const std::string key = NameKey(room.name);
  ++placing_[room.node];
  done = [this, node = room.node, done = std::move(done)](NetworkCreate r, const NetworkRoom& placed) {
    if (--placing_[node] == 0) placing_.erase(node);
    done(r, placed);
  };
  // The row first, so that of two directories making one name only one wins;
  // then the chat node makes the room.
  const std::string value = EncodeRoom(room);
  CreateRow(Table::Rooms, key, value, [this, key, value, room, request,
                                       done = std::move(done)](CreateResult r) {
    if (r != CreateResult::Created) {
      return done(r == CreateResult::Exists ? NetworkCreate::Exists : NetworkCreate::CutOff, {});
    }
    AskToPlace(key, value, room, request.ownerKey, done, server_.NowMs() + kCreateRetryMs);
  });
}

void ClusterNode::AskToPlace(const std::string& key, const std::string& value,
                             const NetworkRoom& room, const std::string& ownerKey,
                             std::function<void(NetworkCreate, const NetworkRoom&)> done,
                             int64_t giveUpMs) {
  std::string message = EncodeMessage(kPlace, name_, {ownerKey, value});
  const int64_t askedMs = server_.NowMs();
  link_->Request(NatsLink::NodeSubject(room.node), std::move(message), kRequestTimeoutMs,
                 [this, key, value, room, ownerKey, done, askedMs, giveUpMs](
                     RequestOutcome outcome, std::string reply) {
                   Post([this, key, value, room, ownerKey, done, outcome, reply, askedMs,
                         giveUpMs] {
                     const bool answered = outcome == RequestOutcome::Answered;
                     if (answered && reply == "ok") return done(NetworkCreate::Created, room);
                     // Surely not delivered, as the link moves to another NATS
                     // server (the chat node's subscription not yet there): the
                     // chat node has not seen it, so it is asked again.
                     if (outcome == RequestOutcome::NotDelivered && Reachable() &&
                         server_.NowMs() < giveUpMs) {
                       auto wait = std::make_shared<asio::steady_timer>(
                           io_, std::chrono::milliseconds(250));
                       wait->async_wait(life_.Guard([=, this](const asio::error_code& ec) {
                         (void)wait;  // kept alive until its wait ends
                         if (!ec) AskToPlace(key, value, room, ownerKey, done, giveUpMs);
                       }));
                       return;
                     }
                     server_.LogDebug("** Node " + name_ + ": placing " + room.name + " on " +
                                      room.node + ": " + PlacementAnswer(outcome, reply) +
                                      " after " + std::to_string(server_.NowMs() - askedMs) +
                                      " ms");
                     // "exists": the chat node holds a room of that name, so a row
                     // naming it is true (an identical CREATE's, whose row this
                     // one took as its own, CreateRow). Sent but unanswered: it
                     // may have made the room all the same; a row it does not
                     // hold it removes itself (RemoveOrphanRows). A node that
                     // said it made nothing, or never had the request, leaves a
                     // row to remove, and only while it is this CREATE's.
                     const bool madeNothing = outcome == RequestOutcome::NotDelivered ||
                                              (answered && reply != "exists");
                     if (madeNothing) link_->DeleteIf(Table::Rooms, key, value);
                     done(answered && reply == "exists" ? NetworkCreate::Exists
                                                        : NetworkCreate::NoChatNode,
                          {});
                   });
                 });
}

bool ClusterNode::HoldsNick(const ConnectionId& id, std::string_view nick) const {
  auto it = held_.find(NameKey(nick));
  return it != held_.end() && it->second.id == id;
}

void ClusterNode::ReserveNick(const ConnectionId& id, std::string nick,
                              std::function<void(NetworkNick)> done) {
  const std::string key = NameKey(nick);
  auto pending = pending_.find(key);
  if (pending != pending_.end() && pending->second.id == id) {
    // The same connection asks again (a NICK repeated before the answer):
    // the first ask's answer is this one's too, so it never holds the name
    // twice or leaves a row behind.
    pending->second.waiting.push_back(std::move(done));
    return;
  }
  if (pending == pending_.end()) pending_[key] = PendingNick{id, {}};
  // The client is answered once: by the table, or with the notice after
  // kNickAnswerMs, when the write still waits (behind writes to a server
  // gone silent, each waiting out its time-out). `result` is none for a
  // client that went meanwhile.
  auto answered = std::make_shared<bool>(false);
  auto finish = [this, id, key, answered, done = std::move(done)](std::optional<NetworkNick> result) {
    *answered = true;
    std::vector<std::function<void(NetworkNick)>> waiting;
    auto pending = pending_.find(key);
    if (pending != pending_.end() && pending->second.id == id) {
      waiting = std::move(pending->second.waiting);
      pending_.erase(pending);
    }
    if (!result) return;
    done(*result);
    for (const auto& next : waiting) next(*result);
  };
  auto deadline = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(kNickAnswerMs));
  deadline->async_wait(life_.Guard([finish, answered, deadline](const asio::error_code& ec) {
    if (!ec && !*answered) finish(NetworkNick::CutOff);
  }));
  TakeNickRow(key, EncodeNick(name_, nick),
            [this, id, key, nick, answered, finish, deadline](CreateResult r) {
              deadline->cancel();
              // Another client here may hold the very row (CreateRow's retry).
              auto other = held_.find(key);
              const bool heldHere = other != held_.end() && !(other->second.id == id);
              NetworkNick result = r == CreateResult::Exists || heldHere ? NetworkNick::Taken
                                   : r == CreateResult::Created          ? NetworkNick::Granted
                                                                         : NetworkNick::CutOff;
              // A removal of the row is under way (a client here gave the
              // name up as this one asked, and the row found was its): the
              // row is about to go, so it is not granted; left to the ticks.
              if (result == NetworkNick::Granted && nickRemovals_.contains(key)) {
                result = NetworkNick::CutOff;
              }
              // A write that failed may have landed all the same (its answer
              // was lost), and one the client had the notice for before it
              // ended is nobody's: the row is removed at a tick while linked
              // if it is this node's and no client here holds the name.
              if (*answered || result == NetworkNick::CutOff) {
                // Only a write that went out can have landed.
                if (result != NetworkNick::Taken && r != CreateResult::NotSent) {
                  leftRows_.insert({Table::Nicks, key});
                }
                if (*answered) return;
              }
              if (result == NetworkNick::Granted) {
                if (!server_.IsCurrent(id)) {
                  finish(std::nullopt);
                  RemoveRow(Table::Nicks, key);  // the client went meanwhile
                  return;
                }
                held_[key] = HeldNick{id, nick};
              }
              finish(result);
              if (result == NetworkNick::Granted) KeepOnlyIfTaken(id, nick);
            });
}

void ClusterNode::TakeNickRow(const std::string& key, const std::string& value,
                              std::function<void(CreateResult)> done) {
  CreateRow(Table::Nicks, key, value, [this, key, done](CreateResult r) {
    if (r != CreateResult::Exists || held_.contains(key)) return done(r);
    link_->Read(Table::Nicks, key, [this, key, done](std::optional<std::string> row) {
      Post([this, key, done, row = std::move(row)] {
        // Only this node writes rows under its name: one that no client
        // here holds, and that no removal under way is about to take, is
        // nobody's (an earlier ask's write that landed after its client had
        // the notice): the asker's.
        std::optional<NickRow> holder = row ? DecodeNick(*row) : std::nullopt;
        const bool nobodys = holder && holder->node == name_ && !held_.contains(key) &&
                             !nickRemovals_.contains(key);
        done(nobodys ? CreateResult::Created : CreateResult::Exists);
      });
    });
  });
}

void ClusterNode::CreateRow(Table table, const std::string& key, const std::string& value,
                            std::function<void(CreateResult)> done, int64_t giveUpMs,
                            bool sentBefore) {
  if (giveUpMs == 0) giveUpMs = server_.NowMs() + kCreateRetryMs;
  auto settle = [=, this](CreateResult r) {
    Post([=, this] {
      const bool unanswered = r == CreateResult::Failed || r == CreateResult::NotSent;
      if (!unanswered || !Reachable() || server_.NowMs() >= giveUpMs) {
        // A try that went out may have landed though the last one did not go.
        return done(r == CreateResult::NotSent && sentBefore ? CreateResult::Failed : r);
      }
      const bool sent = sentBefore || r == CreateResult::Failed;
      auto wait = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(250));
      wait->async_wait(life_.Guard([=, this](const asio::error_code& ec) {
        (void)wait;  // kept alive until its wait ends
        if (!ec) CreateRow(table, key, value, done, giveUpMs, sent);
      }));
    });
  };
  link_->Create(table, key, value, [=, this](CreateResult r) {
    if (r != CreateResult::Exists) return settle(r);
    // A try whose answer was lost may have written the row all the same
    // (the link then finds it and says "exists", on the first try too): the
    // row holding this very value is this request's. Of two identical
    // CREATEs the chat node answers one "exists"; of two clients of this
    // node asking for one nickname the second finds the first's grant.
    // A row that cannot be read now (or went meanwhile) is tried again.
    link_->Read(table, key, [=](std::optional<std::string> row) {
      settle(!row ? CreateResult::Failed : *row == value ? CreateResult::Created : CreateResult::Exists);
    });
  });
}

void ClusterNode::KeepOnlyIfTaken(const ConnectionId& id, const std::string& nick) {
  if (server_.IsCurrent(id)) {
    const ClientRecord& c = std::as_const(server_.st.ChatClients)[id.slot];
    if (c.NickAccepted && EqualsNoCase(c.NickName, nick)) return;
  }
  ReleaseNick(id, nick);
}

void ClusterNode::ReleaseNick(const ConnectionId& id, std::string_view nick) {
  const std::string key = NameKey(nick);
  auto it = held_.find(key);
  if (it == held_.end() || !(it->second.id == id)) return;
  held_.erase(it);
  RemoveRow(Table::Nicks, key);
}

void ClusterNode::RemoveRow(Table table, const std::string& key) {
  if (table == Table::Nicks) ++nickRemovals_[key];
  link_->Delete(table, key, [this, table, key](bool removed) {
    Post([this, table, key, removed] { RemovalEnded(table, key, removed); });
  });
}

void ClusterNode::RemovalEnded(Table table, const std::string& key, bool removed) {
  if (table == Table::Nicks && --nickRemovals_[key] == 0) nickRemovals_.erase(key);
  if (!removed) leftRows_.insert({table, key});
}

void ClusterNode::RemoveOrphanRows() {
  const int64_t now = server_.NowMs();
  std::map<std::pair<Table, std::string>, Orphan> still;
  auto consider = [&](Table table, const std::string& key, std::string value) {
    auto seen = orphans_.find({table, key});
    const int64_t since = seen == orphans_.end() || seen->second.value != value
                              ? now
                              : seen->second.sinceMs;
    if (now - since < kOrphanGraceMs) {
      still[{table, key}] = Orphan{std::move(value), since};
    } else {
      leftRows_.insert({table, key});  // removed after a read, if still this node's
    }
  };
  // While a copy cannot be trusted its clocks start again afterwards: a row
  // replaced meanwhile (a new placement) must not count as old.
  if (chat_ && connected_ && unconfirmedRooms_.empty() && WatchingNodes()) {
    for (const auto& [key, room] : rooms_) {
      // A directory writes the row before it asks this node to make the room.
      if (room.node != name_ || published_.contains(key) || claiming_.contains(key) ||
          server_.RoomExists(room.name)) {
        continue;
      }
      consider(Table::Rooms, key, EncodeRoom(room));
    }
  }
  if (connected_ && nicksRead_) {
    // A NICK's write that landed after its client had the notice, once the
    // left-row read had found nothing yet.
    for (const auto& [key, node] : nicks_) {
      if (node != name_ || held_.contains(key) || pending_.contains(key) ||
          nickRemovals_.contains(key)) {
        continue;
      }
      consider(Table::Nicks, key, node);
    }
  }
  orphans_ = std::move(still);
}

void ClusterNode::RemoveLeftRows() {
  // A bounded batch each tick: a queue of reads ahead of the heartbeat's
  // write would hold it past node_timeout.
  int reads = 0;
  for (auto it = leftRows_.begin(); it != leftRows_.end() && reads < kLeftRowsPerTick;) {
    const Table table = it->first;  // named: a structured binding cannot be captured (clang)
    const std::string key = it->second;
    // A nickname asked for here again is the ask's to settle; the entry
    // stays, for the ask may end with nobody holding the row.
    if (table == Table::Nicks ? held_.contains(key) || pending_.contains(key)
                              : claiming_.contains(key)) {
      ++it;
      continue;
    }
    it = leftRows_.erase(it);
    ++reads;
    link_->ReadRevised(table, key, [this, table, key](std::optional<NatsLink::RevisedRow> row) {
      if (!row) return;
      Post([this, table, key, row = std::move(*row)] {
        // Still this node's, and nothing here took it again meanwhile.
        if (table == Table::Nicks) {
          std::optional<NickRow> nick = DecodeNick(row.value);
          if (!nick || nick->node != name_ || held_.contains(key) || pending_.contains(key)) return;
        } else {
          std::optional<NetworkRoom> room = DecodeRoom(row.value);
          if (!room || room->node != name_ || server_.RoomExists(room->name)) return;
        }
        // Only the row read: one written since (another node took the name)
        // stays, and the next try reads it. Counted as under way, so that
        // no NICK here takes the row meanwhile (TakeNickRow).
        if (table == Table::Nicks) ++nickRemovals_[key];
        link_->DeleteAtRevision(table, key, row.revision, [this, table, key](bool removed) {
          Post([this, table, key, removed] { RemovalEnded(table, key, removed); });
        });
      });
    });
  }
}

std::optional<NetworkFigures> ClusterNode::Figures() {
  NetworkFigures figures;
  for (const auto& [node, seen] : nodes_) {
    if (node == name_ || !IsLive(node)) continue;
    ++figures.servers;
    if (seen.row.chat) figures.users += seen.row.members;
  }
  ++figures.servers;  // this node, whose own count is the one of now
  figures.users += server_.CountChatUsers();
  for (const auto& [key, room] : rooms_) {
    if (IsLive(room.node)) ++figures.rooms;
  }
  return figures;
}

std::string ClusterNode::NickNode(std::string_view nick) const {
  auto it = nicks_.find(NameKey(nick));
  if (it == nicks_.end() || !IsLive(it->second)) return held_.contains(NameKey(nick)) ? name_ : "";
  return it->second;
}

std::string ClusterNode::OtherNodeHolding(std::string_view nick) const {
  auto it = nicks_.find(NameKey(nick));
  if (it == nicks_.end() || it->second == name_ || !IsLive(it->second)) return "";
  return it->second;
}

bool ClusterNode::SendToNick(std::string_view nick, std::string line) {
  const std::string node = OtherNodeHolding(nick);
  if (node.empty()) return false;
  link_->Publish(NatsLink::NodeSubject(node), EncodeMessage(kDeliver, name_, {nick, line}));
  return true;
}

bool ClusterNode::KillNick(std::string_view nick, const KillOrder& order,
                           std::function<void(bool)> done) {
  const std::string node = OtherNodeHolding(nick);
  if (node.empty()) return false;
  std::string message =
      EncodeMessage(kKill, name_, {nick, order.killerNick, order.killerIdent, order.reason});
  link_->Request(NatsLink::NodeSubject(node), std::move(message), kRequestTimeoutMs,
                 [this, node, nick = std::string(nick), killer = order.killerNick,
                  done = std::move(done)](RequestOutcome outcome, std::string reply) {
                   const bool killed = outcome == RequestOutcome::Answered && reply == "killed";
                   Post([this, node, nick, killer, done, killed] {
                     if (killed) {
                       server_.LogAlert("The client " + nick + " of node " + node +
                                        " was killed there by " + killer + ".");
                     }
                     done(killed);
                   });
                 });
  return true;
}

void ClusterNode::BroadcastNotice(std::string_view text) {
  const std::string message = EncodeMessage(kBroadcast, name_, {text});
  for (const auto& [node, seen] : nodes_) {
    if (node != name_ && seen.row.chat && IsLive(node)) {
      link_->Publish(NatsLink::NodeSubject(node), message);
    }
  }
}

void ClusterNode::OnMessage(const std::string& data, const std::string& reply) {
  struct Kind {
    std::string_view name;
    size_t fields;
    std::string (ClusterNode::*run)(const NodeMessage&);
    // The question for a node's clients may come before the asker's
    // heartbeat does (they race), so it is taken from a node not yet seen.
    bool fromNodesNotYetSeen = false;
  };
  static constexpr Kind kKinds[] = {
      {kDeliver, 2, &ClusterNode::Deliver},
      {kKill, 4, &ClusterNode::KillHere},
      {kBroadcast, 1, &ClusterNode::BroadcastHere},
      {kPlace, 2, &ClusterNode::PlaceRoom},
      {kClientEvent, 2, &ClusterNode::ClientEventHere},
      {kClientsAsked, 0, &ClusterNode::ClientsAsked, true},
      {kRoster, 2, &ClusterNode::RosterHere},
  };
  const std::string_view kind = std::string_view(data).substr(0, data.find('\t'));
  const Kind* known = nullptr;
  for (const Kind& k : kKinds) {
    if (k.name == kind) known = &k;
  }
  std::optional<NodeMessage> message;
  if (known) message = DecodeMessage(data, known->fields);
  // Only the network's live nodes send these (docs/NETWORK.md, "Trust"):
  // anything else, or a message that is not whole, is dropped.
  if (!message || message->from == name_ ||
      (!known->fromNodesNotYetSeen && !IsLive(std::string(message->from)))) {
    server_.LogDebug("** Node " + name_ + ": a message dropped (" +
                     (IsWord(kind) ? std::string(kind.substr(0, 16)) : std::string("?")) +
                     ", not whole or from no live node)");
    return;
  }
  std::string answer = (this->*known->run)(*message);
  if (!reply.empty()) link_->Publish(reply, std::move(answer));
}

std::string ClusterNode::Deliver(const NodeMessage& message) {
  // To the client holding the nickname here, if any.
  const std::string_view line = message.fields[1];
  const int slot = server_.FindRecipient(message.fields[0]);
  if (slot != 0 && IsOneLine(line)) server_.SendToChatClient(line, slot);
  return "";
}

std::string ClusterNode::KillHere(const NodeMessage& message) {
  const std::vector<std::string>& f = message.fields;
  if (!IsWord(f[0]) || !IsWord(f[1]) || !IsWord(f[2]) || !IsLineSafe(f[3])) return "nobody";
  const int slot = server_.FindRecipient(f[0]);
  if (slot == 0) return "nobody";
  // The killer had the power to KILL on its node; the network is trusted.
  const LeaveReason leave =
      SendKillLines(server_, slot, KillOrder{std::string(f[1]), std::string(f[2]), std::string(f[3])});
  server_.ReleaseChatClient(slot, leave);
  return "killed";
}

std::string ClusterNode::BroadcastHere(const NodeMessage& message) {
  // A broadcast's text may end with the line end Services gave it, no more.
  const std::string_view text = message.fields[0];
  if (IsBroadcastText(text)) NoticeEveryRoomMember(server_, text);
  return "";
}

void ClusterNode::CategoryStored(const CategoryRecord& category) {
  categories_->Stored(category);
}

void ClusterNode::CategoryRemoved(std::string_view id) { categories_->Removed(id); }

void ClusterNode::ShareClientEvent(std::string_view kind, std::string_view values) {
  // Also while cut off: the NATS client keeps what is published while it
  // reconnects and sends it once back.
  const std::string message = EncodeClientEvent(name_, kind, values);
  for (const auto& [node, seen] : nodes_) {
    if (node != name_ && IsLive(node)) link_->Publish(NatsLink::NodeSubject(node), message);
  }
}

void ClusterNode::AskClientsOf(const std::string& node) {
  if (node == name_) return;
  link_->Publish(NatsLink::NodeSubject(node), EncodeMessage(kClientsAsked, name_, {}));
  TellClientsTo(node);
}

void ClusterNode::TellClientsTo(const std::string& node) {
  // All in one go, in order on the one connection: the receiver drops the
  // clients of this node it holds that are not between begin and end.
  const std::string subject = NatsLink::NodeSubject(node);
  // The end carries the count of CONNECTs sent: a receiver that missed one
  // drops nobody.
  link_->Publish(subject, EncodeMessage(kRoster, name_, {"begin", "0"}));
  const auto& clients = std::as_const(server_.st.ChatClients);
  size_t sent = 0;
  for (int slot = 1; slot < static_cast<int>(clients.size()); ++slot) {
    const ClientRecord& c = clients[slot];
    // The roster's rule: those whose CONNECT went out and no DISCONNECT yet.
    if (!c.InUse || !server_.services().ClientListed(slot)) continue;
    link_->Publish(subject, EncodeClientEvent(name_, "CONNECT", ClientEvents::ClientValues(c)));
    ++sent;
  }
  link_->Publish(subject, EncodeMessage(kRoster, name_, {"end", std::to_string(sent)}));
}

std::string ClusterNode::ClientEventHere(const NodeMessage& message) {
  // OnMessage took it only from a live node other than this one: a node's
  // own events are never taken back, nor passed on (no loops).
  std::optional<ClientEvent> event =
      DecodeClientEvent(message.from, message.fields[0], message.fields[1]);
  if (!event) return "";
  std::string line = remoteClients_.Take(*event);
  if (!line.empty()) server_.services().SendToServices(line);
  return "";
}

std::string ClusterNode::RosterHere(const NodeMessage& message) {
  const std::string& mark = message.fields[0];
  if (mark == "begin") {
    remoteClients_.BeginRoster(message.from);
  } else if (mark == "end") {
    const std::string& count = message.fields[1];
    size_t sent = 0;
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), sent);
    if (count.empty() || error != std::errc{} || end != count.data() + count.size()) return "";
    for (const std::string& line : remoteClients_.EndRoster(message.from, sent)) {
      server_.services().SendToServices(line);
    }
  }
  return "";
}

std::string ClusterNode::ClientsAsked(const NodeMessage& message) {
  // The answer goes only to the asker's subject, which any client of the
  // NATS cluster could hear anyway.
  const std::string asker(message.from);
  if (NodeToken(asker) == asker) TellClientsTo(asker);
  return "";
}

std::string ClusterNode::PlaceRoom(const NodeMessage& message) {
  if (!chat_ || !IsLineSafe(message.fields[0])) return "refused";
  std::optional<NetworkRoom> room = DecodeRoom(message.fields[1]);
  if (!room) return "refused";
  if (server_.RoomExists(room->name)) return "exists";
  int slot = server_.FindFreeRoom();
  if (slot == 0) return "full";
  RoomRecord& record = server_.st.Rooms[slot];
  record.Category = room->category;
  record.Modes = room->modes;
  record.OwnerKey = std::string(message.fields[0]);
  record.Topic = room->topic;
  server_.NameRoom(slot, room->name);
  record.CreationTime = std::to_string(UnixTimeNow());
  // Like a CREATE's room it goes if nobody joins it in time.
  server_.AwaitFirstMember(slot, "");
  published_[NameKey(room->name)] = "";  // the directory wrote its row
  PublishRooms();
  return "ok";
}

void ClusterNode::Tick() {
  SendHeartbeat();
  PublishRooms();
  RemoveOrphanRows();
  // A removal that failed while linked (its answer timed out) is tried again.
  if (connected_ && !leftRows_.empty()) RemoveLeftRows();
  if (connected_ && !unclaimedNicks_.empty()) ClaimUnclaimedNicks();
  SweepDeadNodes();
  int64_t interval = std::clamp<int64_t>(timeoutMs_ / 4, 250, 1000);
  tick_.expires_after(std::chrono::milliseconds(interval));
  tick_.async_wait(life_.Guard([this](const asio::error_code& ec) {
    if (!ec) Tick();
  }));
}

void ClusterNode::SendHeartbeat() {
  if (!connected_) return;
  NodeRow row;
  row.name = name_;
  row.directory = directory_;
  row.chat = chat_;
  row.address = address_.empty() ? server_.GetServerIP() : address_;
  row.port = server_.transport().ListeningPort(Side::Chat);
  row.members = server_.CountChatUsers();
  row.sentMs = WallMs();
  link_->Put(Table::Nodes, name_, EncodeNode(row));
}

void ClusterNode::PublishRooms() {
  if (!connected_ || !chat_) return;
  std::unordered_map<std::string, std::string> now;
  const std::string address = address_.empty() ? server_.GetServerIP() : address_;
  const uint16_t port = server_.transport().ListeningPort(Side::Chat);
  // Read-only and within the rooms that exist: the table makes its blocks on
  // first write, and MaxRooms may have grown past it since the start.
  for (int i = 1; i <= server_.st.RoomLimit(); ++i) {
    const RoomRecord& record = std::as_const(server_.st.Rooms)[i];
    if (record.Name.empty()) continue;
    NetworkRoom room;
    room.name = record.Name;
    room.node = name_;
    room.address = address;
    room.port = port;
    room.category = record.Category;
    room.modes = record.Modes;
    room.topic = record.Topic;
    room.members = record.Members;
    now[NameKey(room.name)] = EncodeRoom(room);
  }
  const bool copyCurrent = unconfirmedRooms_.empty() && WatchingNodes();
  for (const auto& [key, value] : now) {
    if (claiming_.contains(key)) continue;
    auto old = published_.find(key);
    auto row = rooms_.find(key);
    // A row of this node that went (removed while the node seemed dead) is
    // claimed again, as a new room's is.
    const bool there = row != rooms_.end() && row->second.node == name_;
    if (old != published_.end() && !there && copyCurrent) {
      published_.erase(old);
      old = published_.end();
    }
    if (old == published_.end()) {
      ClaimRoom(key, value);
    } else if (old->second != value) {
      old->second = value;
      link_->Put(Table::Rooms, key, value);
    }
  }
  for (auto it = published_.begin(); it != published_.end();) {
    if (now.contains(it->first)) {
      ++it;
      continue;
    }
    RemoveRow(Table::Rooms, it->first);
    it = published_.erase(it);
  }
}

void ClusterNode::ClaimRoom(const std::string& key, const std::string& value) {
  claiming_.insert(key);
  link_->Create(Table::Rooms, key, value, [this, key, value](CreateResult r) {
    if (r != CreateResult::Exists) {
      Post([this, key, value, r] {
        claiming_.erase(key);
        if (r == CreateResult::Created) published_[key] = value;
      });
      return;
    }
    link_->Read(Table::Rooms, key, [this, key](std::optional<std::string> row) {
      Post([this, key, row = std::move(row)] {
        claiming_.erase(key);
        std::optional<NetworkRoom> holder = row ? DecodeRoom(*row) : std::nullopt;
        if (!holder) return;  // gone meanwhile: claimed again at the next tick
        if (holder->node == name_) {
          published_[key] = "";  // this node's already: written over at the next tick
        } else if (IsLive(holder->node)) {
          LoseRoom(*holder);
        }
        // A dead node's row is swept soon; the claim comes again until then.
      });
    });
  });
}

void ClusterNode::LoseRoom(const NetworkRoom& holder) {
  const int index = server_.FindRoom(holder.name);
  if (index == 0) return;
  const std::string name = std::as_const(server_.st.Rooms)[index].Name;
  server_.LogAlert("The room " + name + " is held by node " + holder.node +
                   ", which made it while node " + name_ +
                   " could not see the network; its members here are sent out of it.");
  const std::string& me = server_.st.Options.ShortChat;
  // A copy: the member list changes as they leave.
  const std::vector<int> members = server_.RoomMemberSlots(name);
  for (int slot : members) {
    const ClientRecord& c = std::as_const(server_.st.ChatClients)[slot];
    server_.SendToChatClient(":" + me + " NOTICE " + c.NickName + " :The room " + name +
                                 " is held on another server of the network now.\r\n",
                             slot);
    server_.SendToRoom(":" + me + " KICK " + name + " " + c.NickName +
                           " :The room is held on another server of the network\r\n",
                       name);
    server_.SetChatRoom(slot, "", 0);
    server_.LeaveRoomCount(index);
    server_.services().ClientRoomChanged(slot);
  }
  if (server_.FindRoom(name) == index) server_.ClearRoom(index);
}

void ClusterNode::ClaimNicksAgain() {
  for (const auto& [key, held] : held_) unclaimedNicks_.insert(key);
  ClaimUnclaimedNicks();
}

void ClusterNode::ClaimUnclaimedNicks() {
  std::set<std::string> keys = std::move(unclaimedNicks_);
  unclaimedNicks_.clear();
  // Tried again at each tick until the table answers: a create with no
  // answer reads no row, so a name another node took meanwhile would go
  // unseen and both nodes would hold it.
  auto tryAgain = [this](const std::string& key) {
    Post([this, key] {
      if (held_.contains(key)) unclaimedNicks_.insert(key);
    });
  };
  for (const std::string& key : keys) {
    auto it = held_.find(key);
    if (it == held_.end()) continue;
    link_->Create(Table::Nicks, key, EncodeNick(name_, it->second.nick),
                  [this, key, tryAgain](CreateResult r) {
      if (r == CreateResult::Failed || r == CreateResult::NotSent) return tryAgain(key);
      if (r != CreateResult::Exists) return;
      link_->Read(Table::Nicks, key, [this, key, tryAgain](std::optional<std::string> row) {
        if (!row) return tryAgain(key);  // removed meanwhile, or unread
        std::optional<NickRow> holder = DecodeNick(*row);
        if (!holder || holder->node == name_) return;
        Post([this, key, node = holder->node] { LoseNick(key, node); });
      });
    });
  }
}

void ClusterNode::LoseNick(const std::string& key, const std::string& holder) {
  auto it = held_.find(key);
  if (it == held_.end()) return;
  const HeldNick lost = it->second;
  held_.erase(it);  // the row is the other node's: leaving must not remove it
  if (!server_.IsCurrent(lost.id)) return;
  server_.LogAlert("The nickname " + lost.nick + " was taken on node " + holder +
                   " while node " + name_ + " was cut off; its holder here is disconnected.");
  const int slot = lost.id.slot;
  const ClientRecord& c = std::as_const(server_.st.ChatClients)[slot];
  server_.SendToChatClient(":" + server_.st.Options.ShortChat + " NOTICE " + lost.nick +
                               " :The nickname " + lost.nick +
                               " was taken on another server of the network while this one "
                               "was cut off from it.\r\n",
                           slot);
  LeaveReason leave = LeaveReason::Gone(c, "Nickname collision");
  leave.farewell = "ERROR :Closing Link: " + lost.nick + "[" + c.IPAddress +
                   "]: Nickname collision\r\n";
  server_.ReleaseChatClient(slot, leave);
}

void ClusterNode::ForgetLastRunsNicks() {
  nicksRead_ = true;
  // Only this node writes rows under its name; one asked for now is pending.
  for (const auto& [key, holder] : nicks_) {
    if (holder == name_ && !held_.contains(key) && !pending_.contains(key)) {
      RemoveRow(Table::Nicks, key);
    }
  }
}

void ClusterNode::SweepDeadNodes() {
  if (!connected_ || !WatchingNodes()) return;
  // The live node first in name order clears the rows of the dead; each
  // dead node once (the deletes would do no harm twice).
  std::string sweeper = name_;
  for (const auto& [node, seen] : nodes_) {
    if (IsLive(node) && node < sweeper) sweeper = node;
  }
  if (sweeper != name_) return;
  for (const auto& [node, seen] : nodes_) {
    if (IsLive(node) || swept_.contains(node)) continue;
    swept_.insert(node);
    int gone = 0;
    for (const auto& [key, room] : rooms_) {
      if (room.node != node) continue;
      link_->Delete(Table::Rooms, key);
      ++gone;
    }
    for (const auto& [key, holder] : nicks_) {
      if (holder == node) link_->Delete(Table::Nicks, key);
    }
    link_->Delete(Table::Nodes, node);
    server_.LogAlert("Node " + node + " has sent no heartbeat for " +
                     std::to_string(timeoutMs_ / 1000) + " s; its " + std::to_string(gone) +
                     " rooms are removed from the network.");
  }
}

}  // namespace tarvelon::cluster
