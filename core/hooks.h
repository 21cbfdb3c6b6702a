#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/connection_id.h"
#include "core/records.h"

namespace tarvelon {

struct KillOrder;  // core/staff_actions.h

// What handling a line did to its slot. Once a line has released the slot,
// the rest of the client's arrival is dropped.
enum class LineOutcome { SlotKept, SlotReleased };

// An interpreter of client lines: the directory's HandleDirectoryLine or the
// chat server's HandleChatLine. `line` has no CR, LF or byte 22.
class LineHandler {
 public:
  virtual ~LineHandler() = default;
  virtual LineOutcome HandleLine(std::string line, int slot) = 0;
  // The tokens of the sender's flood budget the line takes (its command's
  // cost in the interpreter's table).
  virtual int LineCost(std::string_view line) const {
    (void)line;
    return 1;
  }
};

// What the core needs from the Services link. The defaults describe a server
// without Services: nothing is sent and Services is never available.
class ServicesHooks {
 public:
  virtual ~ServicesHooks() = default;
  virtual void ClientConnected(int slot) { (void)slot; }
  virtual void ClientDisconnected(int slot) { (void)slot; }
  virtual void ClientRoomChanged(int slot) { (void)slot; }
  // A registered client took a new nickname outside registration.
  virtual void ClientNickChanged(int slot) { (void)slot; }
  // The client is on Services' roster (told as CONNECT, not yet DISCONNECT).
  virtual bool ClientListed(int slot) const {
    (void)slot;
    return false;
  }
  virtual void SendToServices(std::string_view message) { (void)message; }
  // An OPER of the connection `id`, now named `nickname`, handed to Services
  // as "OPER C|D nickname user password"; the grant that answers it goes to
  // that connection only (the Services link keeps the request).
  virtual void RequestOper(ConnectionId id, std::string_view nickname, std::string_view user,
                           std::string_view password) {
    SendToServices(std::string("OPER ") + (id.side == Side::Chat ? "C " : "D ") +
                   std::string(nickname) + " " + std::string(user) + " " +
                   std::string(password) + "\r\n");
  }
  virtual void SendToPipe(std::string_view message) { (void)message; }
  virtual bool ServicesAvailable() const { return false; }
  virtual bool ControlLinkConnected() const { return false; }
  // Start-up: open the two loopback listeners and start the Services program.
  virtual void StartUp() {}
  // Ends the links before the process exits.
  virtual void Stop() {}
};

// A room as the network's shared table holds it: where it is and what the
// directory answers about it.
struct NetworkRoom {
  std::string name;
  std::string node;     // the chat node holding it
  std::string address;  // that node's announced chat address and port
  uint16_t port = 0;
  std::string category;
  std::string modes;
  std::string topic;
  int members = 0;
};

// A room a directory's CREATE asks the network for.
struct NetworkRoomRequest {
  std::string name;
  std::string category;  // upper-cased
  std::string modes;
  std::string topic;
  std::string ownerKey;
};

enum class NetworkNick { Granted, Taken, CutOff };

// The whole network in numbers, for LUSERS and the welcome.
struct NetworkFigures {
  int users = 0;    // chat clients on the live chat nodes
  int rooms = 0;    // rooms in the shared table on live nodes
  int servers = 0;  // live nodes
};

enum class NetworkCreate {
  Created,    // placed on a chat node; the NetworkRoom says where
  Exists,     // the name was taken meanwhile
  NoChatNode, // no live chat node to hold it
  CutOff,     // this node cannot reach the network now
};

// The network of servers (cluster/). The engine asks it only through this
// interface; a standalone server has the null one, on which nothing is on
// a network. Everything here runs on the engine thread, answers included.
class NetworkHooks {
 public:
  virtual ~NetworkHooks() = default;
  virtual bool OnNetwork() const { return false; }
  // False while the node cannot reach the shared tables: it refuses new
  // rooms and nicknames then and serves what it holds.
  virtual bool Reachable() const { return false; }
  // The room of that name (any case) on the network, from the node's copy
  // of the shared table.
  virtual std::optional<NetworkRoom> FindRoom(std::string_view name) const {
    (void)name;
    return std::nullopt;
  }
  // Places a new room on the live chat node with the fewest members; `done`
  // runs later on the engine thread with the result.
  virtual void CreateRoom(NetworkRoomRequest request,
                          std::function<void(NetworkCreate, const NetworkRoom&)> done) {
    (void)request;
    done(NetworkCreate::CutOff, {});
  }
  // Nicknames are the network's: a connection takes one in the shared table
  // before it is its own. Standalone every nickname is held already.
  virtual bool HoldsNick(const ConnectionId& id, std::string_view nick) const {
    (void)id;
    (void)nick;
    return true;
  }
  // `done` runs later on the engine thread; Granted only while `id` is current.
  virtual void ReserveNick(const ConnectionId& id, std::string nick,
                           std::function<void(NetworkNick)> done) {
    (void)id;
    (void)nick;
    done(NetworkNick::Granted);
  }
  // The connection gives the nickname up (a new one, or it leaves).
  virtual void ReleaseNick(const ConnectionId& id, std::string_view nick) {
    (void)id;
    (void)nick;
  }
  virtual std::optional<NetworkFigures> Figures() { return std::nullopt; }
  // The live node holding a nickname (this node's name for its own clients), or "".
  virtual std::string NickNode(std::string_view nick) const {
    (void)nick;
    return "";
  }
  // A line for a nickname held on another node goes there; false when no
  // other node holds it.
  virtual bool SendToNick(std::string_view nick, std::string line) {
    (void)nick;
    (void)line;
    return false;
  }
  // The operator stored or removed a category on the running server (the
  // console's editor): on a network the change is the network's, and the
  // table follows the network's list.
  virtual void CategoryStored(const CategoryRecord& category) { (void)category; }
  virtual void CategoryRemoved(std::string_view id) { (void)id; }
  // A client event this node tells its Services program: "CONNECT" or
  // "DISCONNECT" and the five values of CONNECT C. On a network the other
  // nodes tell theirs.
  virtual void ShareClientEvent(std::string_view kind, std::string_view values) {
    (void)kind;
    (void)values;
  }
  // A KILL of a nickname held on another node goes there; false when no
  // other node holds it. `done(true)` once that node has put the client
  // off, `done(false)` when it found nobody or did not answer.
  virtual bool KillNick(std::string_view nick, const KillOrder& order,
                        std::function<void(bool)> done) {
    (void)nick;
    (void)order;
    (void)done;
    return false;
  }
  // A broadcast's text for the rooms of every other chat node.
  virtual void BroadcastNotice(std::string_view text) { (void)text; }
  virtual void Stop() {}
};

// Told when tarvelon.toml has been read again (SIGHUP, the console), after
// the new settings are in force; what it keeps from them (the gateway's TLS
// certificate, its proxies and origins) it takes again for new connections.
class SettingsReloadListener {
 public:
  virtual ~SettingsReloadListener() = default;
  virtual void OnSettingsReloaded() = 0;
};

}  // namespace tarvelon
