/*
 * Checks client events from other nodes, gives each client a slot number of this node's own and
 * builds the lines that tell Services of it. A message is decoded to a ClientEvent, which Take
 * looks up by node and slot; the number given at the first CONNECT serves until the departure.
 * While a roster is open, Take also notes the slots it hears, and EndRoster has Drop report the
 * clients that did not turn up. No lock is taken, so calls on one object must not overlap.
 */
#include "cluster/remote_clients.h"

#include "cluster/node_messages.h"

#include <charconv>
#include <cstdint>

namespace tarvelon::cluster {

namespace {

constexpr std::string_view kClientKind = "client";
// Bounds the memory that other nodes' events can take: at 1048576 clients Take ignores new ones,
// while those it knows are still updated and removed.
constexpr size_t kMaxRemoteClients = 1 << 20;

// The whole text must be one number that fits an int: "12x", "+12", " 12" and an empty text all
// fail.
bool Number(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool HasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Empty parts are kept, so a doubled blank in an event's values makes a fifth word and
// DecodeClientEvent refuses it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string Line(bool connected, int slot, std::string_view rest) {
  return std::string(connected ? "CONNECT C " : "DISCONNECT C ") + std::to_string(slot) + " " +
         std::string(rest) + "\r\n";
}

}  // namespace

std::string EncodeClientEvent(std::string_view origin, std::string_view kind,
                              std::string_view values) {
  return EncodeMessage(kClientKind, origin, {kind, values});
}

std::optional<ClientEvent> DecodeClientEvent(std::string_view message) {
  std::optional<NodeMessage> decoded = DecodeMessage(message, 2);
  if (!decoded || decoded->kind != kClientKind) return std::nullopt;
  return DecodeClientEvent(decoded->from, decoded->fields[0], decoded->fields[1]);
}

std::optional<ClientEvent> DecodeClientEvent(std::string_view origin, std::string_view kind,
                                             std::string_view values) {
  if (origin.empty()) return std::nullopt;
  for (std::string_view field : {origin, kind, values}) {
    if (HasControl(field)) return std::nullopt;  // tabs, CR, LF and NUL among them
  }
  ClientEvent event;
  event.origin = origin;
  if (kind != "CONNECT" && kind != "DISCONNECT") return std::nullopt;
  event.connected = kind == "CONNECT";
  // <slot> <nickname>!<ident> <address> <dialect>
  std::vector<std::string_view> words = Split(values, ' ');
  int dialect = 0;
  // Slots begin at 1, which lets Drop start its walk at slot 0 without missing one.
  if (words.size() != 4 || !Number(words[0], event.slot) || event.slot <= 0 ||
      !Number(words[3], dialect) || dialect < -1 || dialect > 3 || words[2].empty()) {
    return std::nullopt;
  }
  size_t bang = words[1].find('!');
  if (bang == std::string_view::npos || bang == 0) return std::nullopt;
  // Keeps what follows the slot and its blank: "7 ann!id host 1" gives "ann!id host 1". The
  // sender's slot is left out because Line puts this node's number in its place.
  event.rest = std::string(values.substr(words[0].size() + 1));
  return event;
}

std::string RemoteClients::Take(const ClientEvent& event) {
  const auto key = std::make_pair(event.origin, event.slot);
  auto roster = rosters_.find(event.origin);
  if (roster != rosters_.end()) {
    if (event.connected) {
      roster->second.slots.insert(event.slot);
      // Counts repeats too, unlike the set of slots, because EndRoster compares it with the number
      // of CONNECTs sent.
      ++roster->second.connects;
    } else {
      roster->second.slots.erase(event.slot);
    }
  }
  auto it = clients_.find(key);
  if (!event.connected) {
    if (it == clients_.end()) return "";
    // Copied first, as the erase ends the iterator's use.
    const int slot = it->second.slot;
    clients_.erase(it);
    return Line(false, slot, event.rest);
  }
  if (it == clients_.end()) {
    // Numbers only go up and are not reused after a departure. Stopping at INT32_MAX keeps the
    // increment below from overflowing.
    if (clients_.size() >= kMaxRemoteClients || nextSlot_ == INT32_MAX) return "";
    it = clients_.emplace(key, Seen{nextSlot_++, ""}).first;
  }
  // A repeated CONNECT keeps the client's number but renews its text, which Drop needs for a later
  // departure line.
  it->second.rest = event.rest;
  return Line(true, it->second.slot, event.rest);
}

std::vector<std::string> RemoteClients::Forget(std::string_view node) {
  auto roster = rosters_.find(node);
  if (roster != rosters_.end()) rosters_.erase(roster);
  return Drop(node, {});
}

void RemoteClients::BeginRoster(std::string_view node) {
  auto roster = rosters_.find(node);
  if (roster == rosters_.end()) {
    rosters_.emplace(std::string(node), Roster{});
  } else {
    // A begin while a roster is open starts it afresh, so CONNECTs of the broken-off one do not
    // count.
    roster->second = Roster{};
  }
}

std::vector<std::string> RemoteClients::EndRoster(std::string_view node, size_t sent) {
  auto roster = rosters_.find(node);
  if (roster == rosters_.end()) return {};
  // Taken out before the erase destroys it. The roster is closed whatever its count, so a second
  // end without a new begin finds nothing.
  const Roster heard = std::move(roster->second);
  rosters_.erase(roster);
  // Only the roster's CONNECTs come between its begin and end (the sender
  // sends them in one go), so the count is exact.
  if (heard.connects != sent) return {};
  return Drop(node, heard.slots);
}

std::vector<std::string> RemoteClients::Drop(std::string_view node, const std::set<int>& keep) {
  std::vector<std::string> lines;
  // The map is ordered by node, then slot, so one node's clients lie side by side from the first
  // key not below (node, 0).
  for (auto it = clients_.lower_bound({std::string(node), 0});
       it != clients_.end() && it->first.first == node;) {
    if (keep.contains(it->first.second)) {
      ++it;
      continue;
    }
    lines.push_back(Line(false, it->second.slot, it->second.rest));
    it = clients_.erase(it);
  }
  return lines;
}

}  // namespace tarvelon::cluster
