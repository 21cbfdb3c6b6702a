/*
 * Writes and reads the tab-separated rows of rooms, nodes and nicknames, and derives row keys,
 * name tokens and link settings from plain text. Each encoder and its decoder must agree on the
 * order of the fields, since nothing in a row names them. Tabs in the fields before the last
 * become blanks on writing, while the last may hold tabs because Fields hands it the rest of the
 * value. The decoders give nullopt for a value with too few fields, a number that does not parse
 * or text that fails their checks.
 */
#include "cluster/shared_tables.h"

#include <openssl/evp.h>

#include <charconv>
#include <vector>

#include "core/text.h"

namespace tarvelon::cluster {

namespace {

// The fields of a value; the last one takes the rest of the text, tabs and all.
std::vector<std::string_view> Fields(std::string_view value, size_t count) {
  std::vector<std::string_view> fields;
  // Stops one short of count, so extra tabs never make extra fields: with a count of 2, "a\tb\tc"
  // gives "a" and "b\tc". Too few tabs give fewer fields, which the decoders detect by the size.
  while (fields.size() + 1 < count) {
    size_t tab = value.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(value.substr(0, tab));
    value.remove_prefix(tab + 1);
  }
  fields.push_back(value);
  return fields;
}

template <typename T>
bool Number(std::string_view text, T& out) {
  // The parse must use up the whole text and fit T, so "80x", "+80", " 80" and an empty field all
  // fail.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A field that can hold no tab: one is replaced by a blank.
std::string Field(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t') c = ' ';
  }
  return out;
}

// A field that may end up in a client's line: no line breaks, no NUL.
bool LineSafe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// An address also goes into reply templates, where '$' starts a substitution.
bool AddressSafe(std::string_view text) {
  return LineSafe(text) && text.find('$') == std::string_view::npos;
}

}  // namespace

std::vector<std::string> SplitServers(std::string_view list) {
  std::vector<std::string> servers;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // Items that are empty or only blanks are dropped: "a, ,b" gives "a" and "b". This keeps them
    // out of the server count that ReplicasFor is given.
    if (!item.empty()) servers.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return servers;
}

int ReplicasFor(int setting, size_t servers) {
  // A setting of 0 means the count is chosen from the servers listed: 1 for a single server, 3
  // otherwise. Another setting is passed on without a range check.
  if (setting != 0) return setting;
  return servers == 1 ? 1 : 3;
}

std::string NameKey(std::string_view name) {
  // Folding the case first gives "lobby" and "LOBBY" the same key, so they share one row.
  const std::string upper = ToUpper(name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(upper.data(), upper.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(length * 2);
  // Each byte gives two digits, the high half first: 0xA7 becomes "a7". The 32 bytes of a SHA-256
  // digest thus make a key of 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    key.push_back(kHex[digest[i] >> 4]);
    key.push_back(kHex[digest[i] & 15]);
  }
  return key;
}

std::string NodeToken(std::string_view name) {
  std::string token(name);
  for (char& c : token) {
    bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    // Leaves no NATS separator or wildcard ('.', '*', '>') in the token. The change is byte for
    // byte and cannot be undone: "a.b" and "a b" both become "a-b".
    if (!fits) c = '-';
  }
  return token;
}

std::string EncodeRoom(const NetworkRoom& room) {
  // The topic goes last and unchanged, as the one field here that keeps its tabs. DecodeRoom reads
  // these fields by index, so a new order has to be made in both.
  return Field(room.node) + '\t' + Field(room.address) + '\t' + std::to_string(room.port) + '\t' +
         Field(room.category) + '\t' + Field(room.modes) + '\t' + std::to_string(room.members) +
         '\t' + Field(room.name) + '\t' + room.topic;
}

std::optional<NetworkRoom> DecodeRoom(std::string_view value) {
  std::vector<std::string_view> f = Fields(value, 8);
  if (f.size() != 8) return std::nullopt;
  NetworkRoom room;
  room.node = f[0];
  room.address = f[1];
  if (!Number(f[2], room.port) || !Number(f[5], room.members)) return std::nullopt;
  room.category = f[3];
  room.modes = f[4];
  room.name = f[6];
  room.topic = f[7];
  // Only the node and the room's name are required; address, category, modes and topic may be
  // empty.
  if (room.node.empty() || room.name.empty()) return std::nullopt;
  // Any client of the NATS cluster can write rows; none may smuggle a line.
  for (std::string_view field : {f[0], f[3], f[4], f[6], f[7]}) {
    if (!LineSafe(field)) return std::nullopt;
  }
  // The address is tested apart from the loop because its rule is stricter: AddressSafe includes
  // LineSafe and also refuses '$'.
  if (!AddressSafe(room.address)) return std::nullopt;
  return room;
}

std::string EncodeNode(const NodeRow& node) {
  return std::string(node.directory ? "1" : "0") + '\t' + (node.chat ? "1" : "0") + '\t' +
         Field(node.address) + '\t' + std::to_string(node.port) + '\t' +
         std::to_string(node.members) + '\t' + std::to_string(node.sentMs) + '\t' +
         Field(node.name);
}

std::optional<NodeRow> DecodeNode(std::string_view value) {
  std::vector<std::string_view> f = Fields(value, 7);
  if (f.size() != 7) return std::nullopt;
  NodeRow node;
  // A flag other than "0" or "1" refuses the row instead of passing for false.
  if ((f[0] != "0" && f[0] != "1") || (f[1] != "0" && f[1] != "1")) return std::nullopt;
  node.directory = f[0] == "1";
  node.chat = f[1] == "1";
  node.address = f[2];
  if (!Number(f[3], node.port) || !Number(f[4], node.members) || !Number(f[5], node.sentMs)) {
    return std::nullopt;
  }
  node.name = f[6];
  if (node.name.empty() || !LineSafe(node.name) || !AddressSafe(node.address)) return std::nullopt;
  return node;
}

std::string EncodeNick(std::string_view node, std::string_view nick) {
  // A tab in the node's name becomes a blank, so the first tab in the row is the border between
  // node and nickname.
  return Field(node) + '\t' + std::string(nick);
}

std::optional<NickRow> DecodeNick(std::string_view value) {
  std::vector<std::string_view> f = Fields(value, 2);
  // The size is tested first because a value without a tab gives one field, and f[1] would not
  // exist.
  if (f.size() != 2 || f[0].empty() || f[1].empty() || !LineSafe(f[0]) || !LineSafe(f[1])) {
    return std::nullopt;
  }
  return NickRow{std::string(f[0]), std::string(f[1])};
}

}  // namespace tarvelon::cluster
