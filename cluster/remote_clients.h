#pragma once

// The chat clients of the other nodes as this node's Services program sees
// them. Each node tells its own Services of its clients (CONNECT C and
// DISCONNECT C) and the other nodes of the same events over NATS; a node
// hands what it hears to its Services as if the client were its own, under
// a slot number of its own choosing above every local slot, and never passes
// it on. Only these two events cross: nickname and slot, ident, address and
// dialect, none of them secret. An OPER (it holds the password) stays with
// the node's own Services, which checks it against the same accounts file.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelon::cluster {

// A client event as it goes to another node's subject.
std::string EncodeClientEvent(std::string_view origin, std::string_view kind,
                              std::string_view values);
struct ClientEvent {
  std::string origin;  // the node whose client it is
  bool connected = false;
  int slot = 0;        // on its node
  std::string rest;    // nickname!ident, address and dialect, as Services reads them
};
// Nothing when the message is malformed: a kind other than CONNECT or
// DISCONNECT, values that are not four words of the CONNECT C layout, a
// control character anywhere (CR, LF and NUL included).
std::optional<ClientEvent> DecodeClientEvent(std::string_view message);
// The same from a node message's sender and fields (cluster/node_messages.h).
std::optional<ClientEvent> DecodeClientEvent(std::string_view origin, std::string_view kind,
                                             std::string_view values);

class RemoteClients {
 public:
  // Slot numbers of other nodes' clients start here (a chat slot is at most 65535).
  static constexpr int kFirstSlot = 1000000;

  // The line for this node's Services, "" when there is nothing to tell (a
  // departure of a client never heard of).
  std::string Take(const ClientEvent& event);
  // The departures of every client of a node that has gone.
  std::vector<std::string> Forget(std::string_view node);
  // A node's whole roster comes between these two (it sends it in one go,
  // its own events in order around it): a client of that node held here
  // and not in it left while its DISCONNECT was lost (a cut), and EndRoster
  // gives its departure. An end without its begin tells nothing, and so
  // does one whose count of CONNECTs sent differs from those heard (one was
  // lost, as the sender's NATS server went: its client may still be there).
  void BeginRoster(std::string_view node);
  std::vector<std::string> EndRoster(std::string_view node, size_t sent);
  size_t size() const { return clients_.size(); }

 private:
  // The departures of the node's clients whose slot `keep` does not hold.
  std::vector<std::string> Drop(std::string_view node, const std::set<int>& keep);
  struct Seen {
    int slot = 0;  // the slot this node's Services knows it by
    std::string rest;
  };
  std::map<std::pair<std::string, int>, Seen> clients_;  // (node, its slot) -> seen
  struct Roster {
    std::set<int> slots;  // in the open roster
    size_t connects = 0;  // CONNECTs heard in it
  };
  std::map<std::string, Roster, std::less<>> rosters_;  // node -> its open roster
  int nextSlot_ = kFirstSlot;
};

}  // namespace tarvelon::cluster
