#pragma once

// The rows of the network's shared tables (JetStream key-value buckets) and
// their keys. A bucket key allows few characters, so a room or nickname is
// keyed by the hex SHA-256 of its upper-cased name and the name itself is in
// the value. Values are fields separated by tabs, the free text last.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hooks.h"

namespace tarvelon::cluster {

inline constexpr std::string_view kRoomsBucket = "tarvelon_rooms";
inline constexpr std::string_view kNodesBucket = "tarvelon_nodes";
inline constexpr std::string_view kNicksBucket = "tarvelon_nicks";

// The NATS servers of the `network` setting: comma-separated, blanks trimmed.
std::vector<std::string> SplitServers(std::string_view list);
// The replicas of a bucket the node makes: `network_replicas`, or (0) one on
// a lone NATS server and three on a cluster.
int ReplicasFor(int setting, size_t servers);

// The key of a room or nickname: hex SHA-256 of the name upper-cased with
// the engine's case table, so that names equal ignoring case share a key.
std::string NameKey(std::string_view name);

// A node name as a subject token and bucket key allow it: letters, digits,
// '-' and '_'; anything else becomes '-'. "" stays "".
std::string NodeToken(std::string_view name);

std::string EncodeRoom(const NetworkRoom& room);
std::optional<NetworkRoom> DecodeRoom(std::string_view value);

// A node's heartbeat row.
struct NodeRow {
  std::string name;
  bool directory = false;
  bool chat = false;
  std::string address;  // the chat address it announces
  uint16_t port = 0;
  int members = 0;      // chat clients it holds
  int64_t sentMs = 0;   // its wall clock when sent (for people; liveness uses arrival)
  bool operator==(const NodeRow&) const = default;
};
std::string EncodeNode(const NodeRow& node);
std::optional<NodeRow> DecodeNode(std::string_view value);

// A nickname's row: the node holding its client.
std::string EncodeNick(std::string_view node, std::string_view nick);
struct NickRow {
  std::string node;
  std::string nick;
};
std::optional<NickRow> DecodeNick(std::string_view value);

}  // namespace tarvelon::cluster
