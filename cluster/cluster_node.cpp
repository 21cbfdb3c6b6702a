#include "cluster/cluster_node.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/server.h"
#include "core/text.h"

namespace tarvelon::cluster {

namespace {

constexpr std::string_view kPlace = "place\t";
constexpr std::string_view kDeliver = "deliver\t";
constexpr int kPlaceTimeoutMs = 3000;
// A link that comes back this soon (a NATS server of the cluster went and
// the client moved to another) has not cut the node off.
constexpr int64_t kReconnectGraceMs = 3000;
// How long a client's table write is tried again (CreateRow).
constexpr int64_t kCreateRetryMs = 4000;

std::vector<std::string> SplitServers(std::string_view list) {
  std::vector<std::string> servers;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) servers.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return servers;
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
  link.replicas = settings.networkReplicas != 0 ? settings.networkReplicas
                                                : (link.servers.size() == 1 ? 1 : 3);
  link_ = std::make_unique<NatsLink>(std::move(link), Events());
  server_.LogAlert("This server is node " + name_ + " of the network " +
                   ServersForLog(settings.network) + ".");
  Tick();
}

ClusterNode::~ClusterNode() {
  // The link's threads end first: after this nothing posts to the engine.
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
      // The copy stays in use until the watcher has caught up.
      if (table != Table::Rooms) return;
      unconfirmedRooms_.clear();
      for (const auto& [key, room] : rooms_) unconfirmedRooms_.insert(key);
    });
  };
  events.tableCaughtUp = [this](Table table) {
    Post([this, table] {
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
    RemoveLeftRows();
    SendHeartbeat();
    PublishRooms();
    ClaimNicksAgain();
    server_.LogAlert("Node " + name_ + " reaches the network.");
  } else {
    lostMs_ = server_.NowMs();
    server_.LogAlert("Node " + name_ + " has lost the network; it keeps its rooms.");
  }
}

void ClusterNode::OnRow(Table table, const std::string& key, const std::string& value,
                        bool deleted) {
  if (table == Table::Rooms) {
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
    std::optional<NodeRow> row = deleted ? std::nullopt : DecodeNode(value);
    if (!row) {
      nodes_.erase(key);
      return;
    }
    // A row read again unchanged (a watcher that started again) is no sign of life.
    auto it = nodes_.find(key);
    if (it != nodes_.end() && it->second.row == *row) return;
    nodes_[key] = NodeSeen{std::move(*row), server_.NowMs()};
    swept_.erase(key);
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
  // The live chat node with the fewest members (by name among equals).
  const NodeSeen* best = nullptr;
  for (const auto& [node, seen] : nodes_) {
    if (!seen.row.chat || !IsLive(node)) continue;
    if (!best || seen.row.members < best->row.members) best = &seen;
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
  // The row first, so that of two directories making one name only one wins;
  // then the chat node makes the room.
  CreateRow(Table::Rooms, key, EncodeRoom(room), [this, key, room, request,
                                                  done = std::move(done)](CreateResult r) {
    if (r != CreateResult::Created) {
      return done(r == CreateResult::Exists ? NetworkCreate::Exists : NetworkCreate::CutOff, {});
    }
    std::string message = std::string(kPlace) + request.ownerKey + '\t' + EncodeRoom(room);
    link_->Request(NatsLink::NodeSubject(room.node), std::move(message), kPlaceTimeoutMs,
                   [this, key, room, done](bool answered, std::string reply) {
                     Post([this, key, room, done, answered, reply] {
                       if (answered && reply == "ok") return done(NetworkCreate::Created, room);
                       link_->Delete(Table::Rooms, key);
                       done(answered && reply == "exists" ? NetworkCreate::Exists
                                                          : NetworkCreate::NoChatNode,
                            {});
                     });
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
  CreateRow(Table::Nicks, key, EncodeNick(name_, nick),
            [this, id, key, nick, done = std::move(done)](CreateResult r) {
              // Another client here may hold the very row (CreateRow's retry).
              auto other = held_.find(key);
              if (r == CreateResult::Exists || (other != held_.end() && !(other->second.id == id))) {
                return done(NetworkNick::Taken);
              }
              if (r == CreateResult::Failed) return done(NetworkNick::CutOff);
              if (!server_.IsCurrent(id)) {
                link_->Delete(Table::Nicks, key);  // the client went meanwhile
                return;
              }
              held_[key] = HeldNick{id, nick};
              done(NetworkNick::Granted);
            });
}

void ClusterNode::CreateRow(Table table, const std::string& key, const std::string& value,
                            std::function<void(CreateResult)> done, int64_t giveUpMs) {
  const bool again = giveUpMs != 0;
  if (!again) giveUpMs = server_.NowMs() + kCreateRetryMs;
  link_->Create(table, key, value, [=, this](CreateResult r) {
    if (r == CreateResult::Exists && again) {
      // A failed try may have written the row all the same (its answer was
      // lost): the row holding this very value is this request's.
      link_->Read(table, key, [=, this](std::optional<std::string> row) {
        const CreateResult mine = row == value ? CreateResult::Created : CreateResult::Exists;
        Post([=] { done(mine); });
      });
      return;
    }
    Post([=, this] {
      if (r != CreateResult::Failed || !Reachable() || server_.NowMs() >= giveUpMs) {
        return done(r);
      }
      auto wait = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(250));
      wait->async_wait(life_.Guard([=, this](const asio::error_code& ec) {
        (void)wait;  // kept alive until its wait ends
        if (!ec) CreateRow(table, key, value, done, giveUpMs);
      }));
    });
  });
}

void ClusterNode::ReleaseNick(const ConnectionId& id, std::string_view nick) {
  const std::string key = NameKey(nick);
  auto it = held_.find(key);
  if (it == held_.end() || !(it->second.id == id)) return;
  held_.erase(it);
  RemoveRow(Table::Nicks, key);
}

void ClusterNode::RemoveRow(Table table, const std::string& key) {
  link_->Delete(table, key, [this, table, key](bool removed) {
    if (!removed) Post([this, table, key] { leftRows_.insert({table, key}); });
  });
}

void ClusterNode::RemoveLeftRows() {
  for (const auto& left : leftRows_) {
    const Table table = left.first;  // named: a structured binding cannot be captured (clang)
    const std::string& key = left.second;
    if (table == Table::Nicks ? held_.contains(key) : claiming_.contains(key)) continue;
    link_->Read(table, key, [this, table, key](std::optional<std::string> row) {
      if (!row) return;
      Post([this, table, key, row = std::move(*row)] {
        // Still this node's, and nothing here took it again meanwhile.
        if (table == Table::Nicks) {
          std::optional<NickRow> nick = DecodeNick(row);
          if (!nick || nick->node != name_ || held_.contains(key)) return;
        } else {
          std::optional<NetworkRoom> room = DecodeRoom(row);
          if (!room || room->node != name_ || server_.RoomExists(room->name)) return;
        }
        RemoveRow(table, key);
      });
    });
  }
  leftRows_.clear();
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

bool ClusterNode::SendToNick(std::string_view nick, std::string line) {
  auto it = nicks_.find(NameKey(nick));
  if (it == nicks_.end() || it->second == name_ || !IsLive(it->second)) return false;
  link_->Publish(NatsLink::NodeSubject(it->second),
                 std::string(kDeliver) + std::string(nick) + '\t' + line);
  return true;
}

void ClusterNode::OnMessage(const std::string& data, const std::string& reply) {
  if (data.starts_with(kDeliver)) {
    // deliver <nick> <line>: to the client holding the nickname here, if any.
    std::string_view rest = std::string_view(data).substr(kDeliver.size());
    size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) return;
    const int slot = server_.FindRecipient(rest.substr(0, tab));
    std::string_view line = rest.substr(tab + 1);
    if (slot != 0 && line.ends_with("\r\n") && line.find('\n') == line.size() - 1) {
      server_.SendToChatClient(line, slot);
    }
    return;
  }
  if (data.starts_with(kPlace)) {
    std::string answer = PlaceRoom(data.substr(kPlace.size()));
    if (!reply.empty()) link_->Publish(reply, answer);
  }
}

std::string ClusterNode::PlaceRoom(const std::string& data) {
  size_t tab = data.find('\t');
  if (tab == std::string::npos || !chat_) return "refused";
  std::optional<NetworkRoom> room = DecodeRoom(std::string_view(data).substr(tab + 1));
  if (!room) return "refused";
  if (server_.RoomExists(room->name)) return "exists";
  int slot = server_.FindFreeRoom();
  if (slot == 0) return "full";
  RoomRecord& record = server_.st.Rooms[slot];
  record.Category = room->category;
  record.Modes = room->modes;
  record.OwnerKey = data.substr(0, tab);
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
  // A removal that failed while linked (its answer timed out) is tried again.
  if (connected_ && !leftRows_.empty()) RemoveLeftRows();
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
  for (const auto& entry : held_) {
    const std::string& key = entry.first;  // a structured binding cannot be captured (clang)
    link_->Create(Table::Nicks, key, EncodeNick(name_, entry.second.nick), [this, key](CreateResult r) {
      if (r != CreateResult::Exists) return;
      link_->Read(Table::Nicks, key, [this, key](std::optional<std::string> row) {
        std::optional<NickRow> holder = row ? DecodeNick(*row) : std::nullopt;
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
