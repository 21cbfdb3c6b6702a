#pragma once

// This server as a node of a network of servers: the engine's NetworkHooks.
// It keeps the node's copy of the shared tables (rooms, nodes) from the
// link's watchers, sends the node's heartbeat and its rooms, places the
// rooms a directory makes, and removes the rows of nodes that have gone
// silent. It lives on the engine thread; the link's threads reach it only
// by posting to the engine's io_context.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "cluster/nats_link.h"
#include "cluster/network_categories.h"
#include "cluster/node_messages.h"
#include "cluster/remote_clients.h"
#include "cluster/shared_tables.h"
#include "core/asio.h"
#include "core/hooks.h"
#include "core/lifetime.h"

namespace tarvelon {
class Server;
}

namespace tarvelon::cluster {

// The `network` setting as it may be logged: each server's user and password
// (nats://user:pass@host) left out.
std::string ServersForLog(std::string_view list);

class ClusterNode : public NetworkHooks {
 public:
  // Joins the network that the server's tarvelon.toml names.
  explicit ClusterNode(Server& server);
  ~ClusterNode() override;

  bool OnNetwork() const override { return true; }
  bool Reachable() const override;
  std::optional<NetworkRoom> FindRoom(std::string_view name) const override;
  void CreateRoom(NetworkRoomRequest request,
                  std::function<void(NetworkCreate, const NetworkRoom&)> done) override;
  bool HoldsNick(const ConnectionId& id, std::string_view nick) const override;
  void ReserveNick(const ConnectionId& id, std::string nick,
                   std::function<void(NetworkNick)> done) override;
  void ReleaseNick(const ConnectionId& id, std::string_view nick) override;
  bool SendToNick(std::string_view nick, std::string line) override;
  std::optional<NetworkFigures> Figures() override;
  std::string NickNode(std::string_view nick) const override;
  void CategoryStored(const CategoryRecord& category) override;
  void CategoryRemoved(std::string_view id) override;
  void ShareClientEvent(std::string_view kind, std::string_view values) override;
  bool KillNick(std::string_view nick, const KillOrder& order,
                std::function<void(bool)> done) override;
  void BroadcastNotice(std::string_view text) override;
  void Stop() override;

  const std::string& name() const { return name_; }

 private:
  struct NodeSeen {
    NodeRow row;
    int64_t heardMs = 0;  // engine clock when its heartbeat last arrived
  };
  // Every handler from the link's threads comes through here.
  template <typename F>
  void Post(F f) {
    asio::post(io_, life_.Guard(std::move(f)));
  }
  LinkEvents Events();
  void OnRow(Table table, const std::string& key, const std::string& value, bool deleted);
  void OnReachable(bool up);
  void OnMessage(const std::string& data, const std::string& reply);
  void Tick();
  void SendHeartbeat();
  void PublishRooms();
  // kvStore_Create for a client's request, tried again every 250 ms for a
  // few seconds while it fails and the node is reachable: a NATS server
  // that goes moves the client to another and may make the cluster elect a
  // new leader for the table, and a client asking meanwhile should not be
  // told the network is gone. `done` runs on the engine thread.
  // Asks the chat node to make a room whose row this CREATE wrote; a request
  // surely not delivered is asked again until `giveUpMs`.
  void AskToPlace(const std::string& key, const std::string& value, const NetworkRoom& room,
                  const std::string& ownerKey,
                  std::function<void(NetworkCreate, const NetworkRoom&)> done, int64_t giveUpMs);
  void CreateRow(Table table, const std::string& key, const std::string& value,
                 std::function<void(CreateResult)> done, int64_t giveUpMs = 0,
                 bool sentBefore = false);
  // CreateRow for a client's nickname; a row under this node's name that no
  // client here holds is the asker's (Created).
  void TakeNickRow(const std::string& key, const std::string& value,
                   std::function<void(CreateResult)> done);
  // Writes a room's row only where the table holds none; a row of another
  // live node there means that node took the name while this one could not
  // see it, and this node gives its room up (LoseRoom).
  void ClaimRoom(const std::string& key, const std::string& value);
  void LoseRoom(const NetworkRoom& holder);
  // After the link comes back: each nickname held here is taken again; one
  // that another node took meanwhile is that node's (LoseNick).
  void ClaimNicksAgain();
  // The claims not answered yet (unclaimedNicks_), tried at each tick.
  void ClaimUnclaimedNicks();
  void LoseNick(const std::string& key, const std::string& holder);
  // Removes a row of this node; one that cannot be removed now (the link is
  // down) is removed when the link is back, if it is still this node's and
  // nothing here holds it again (RemoveLeftRows).
  // A removal's end: counted off, and kept for a later tick if it failed.
  void RemovalEnded(Table table, const std::string& key, bool removed);
  void RemoveRow(Table table, const std::string& key);
  void RemoveLeftRows();
  // Rows under this node's name that nothing here holds go once they have
  // stood that way for a grace time: a chat node's rows for rooms it does
  // not hold (its last run's, started again within node_timeout; a
  // placement whose answer was lost), and nickname rows no client here
  // holds (a NICK's write that landed after its client had the notice).
  void RemoveOrphanRows();
  void SweepDeadNodes();
  // Once the nicknames are read at the start: the rows under this node's
  // name it does not hold are a previous run's (started again within
  // node_timeout, its name stayed live, so no node swept them).
  void ForgetLastRunsNicks();
  bool IsLive(const std::string& node) const;
  // A node's row left the nodes table: it and its clients are forgotten.
  void NodeGone(const std::string& node);
  bool WatchingNodes() const;
  // Asks `node` for its clients (this node has just come to know it, or is
  // back from a cut), which it tells with TellClientsTo, and tells it this
  // node's: `node` may not know this one yet, so it would not hear of them.
  void AskClientsOf(const std::string& node);
  // This node's chat clients on Services' roster, as CONNECT events to `node`.
  void TellClientsTo(const std::string& node);
  // The handlers of the node messages (cluster/node_messages.h); each
  // returns the answer for a request.
  std::string PlaceRoom(const NodeMessage& message);
  std::string Deliver(const NodeMessage& message);
  std::string KillHere(const NodeMessage& message);
  std::string BroadcastHere(const NodeMessage& message);
  // Another node's client event, for this node's Services program.
  std::string ClientEventHere(const NodeMessage& message);
  // The bracket of another node's whole roster (RemoteClients::EndRoster).
  std::string RosterHere(const NodeMessage& message);
  // Another node asks for this node's clients (TellClientsTo).
  std::string ClientsAsked(const NodeMessage& message);
  // The node of a live nickname row other than this one, or "".
  std::string OtherNodeHolding(std::string_view nick) const;
  // After a grant has been answered: a nickname that did not become the
  // connection's (its line refused it after all, or it went) is given back.
  void KeepOnlyIfTaken(const ConnectionId& id, const std::string& nick);

  Server& server_;
  asio::io_context& io_;
  std::string name_;
  int64_t timeoutMs_;
  bool directory_;
  bool chat_;
  std::string address_;
  bool connected_ = false;
  int64_t lostMs_ = 0;  // when the link last went down
  std::unordered_map<std::string, NetworkRoom> rooms_;  // key -> row
  std::map<std::string, NodeSeen> nodes_;              // node -> its heartbeat
  // Rows of a watcher that started again, not yet seen again: they go
  // when the watcher has caught up.
  std::set<std::string> unconfirmedRooms_;
  std::set<std::string> unconfirmedNodes_;  // the same for the nodes table
  std::set<std::string> swept_;                        // dead nodes whose rows are gone
  bool nicksRead_ = false;                             // the nicknames table caught up once
  std::unordered_map<std::string, std::string> nicks_;         // key -> node holding it
  struct HeldNick {
    ConnectionId id;
    std::string nick;
  };
  std::unordered_map<std::string, HeldNick> held_;  // key -> this node's client
  // Nicknames being taken (create-if-absent under way): a second ask of the
  // same connection for the same name waits for the first one's answer.
  struct PendingNick {
    ConnectionId id;
    std::vector<std::function<void(NetworkNick)>> waiting;
  };
  std::unordered_map<std::string, PendingNick> pending_;  // key -> the first asker
  std::unordered_map<std::string, std::string> published_;  // key -> value this node wrote
  std::set<std::string> claiming_;  // room keys whose create-if-absent is under way
  std::set<std::pair<Table, std::string>> leftRows_;  // rows RemoveRow could not remove
  struct Orphan {
    std::string value;  // the row as first seen: a new placement's row starts the clock again
    int64_t sinceMs = 0;
  };
  std::map<std::pair<Table, std::string>, Orphan> orphans_;  // rows of this node nothing here holds
  std::map<std::string, int> nickRemovals_;  // nickname key -> its deletes under way
  std::set<std::string> unclaimedNicks_;     // held nicknames whose claim the table has not answered
  std::unordered_map<std::string, int> placing_;  // node -> CREATEs placed there, unanswered
  asio::steady_timer tick_;
  std::unique_ptr<NatsLink> link_;
  std::unique_ptr<NetworkCategories> categories_;
  RemoteClients remoteClients_;
  Lifetime life_;  // last: ends before the timer cancels its wait
};

}  // namespace tarvelon::cluster
