/*
 * Turns the text of tarvelon.toml into an ExtendedSettings and back, and lets a caller list, read
 * and change settings by key. All of it is driven by the one table in Rules(): a row joins a key
 * to a struct field through a member pointer, and the type of that row's kind picks the branch
 * taken in each std::visit. Loading starts from a struct of defaults and overwrites a field only
 * once its value has passed, so a bad key costs no more than itself. Problems are gathered as
 * alert texts for the caller and do not stop the load.
 */
#include "core/extended_settings.h"

#include <cctype>
#include <filesystem>
#include <sstream>
#include <variant>

#include <toml++/toml.h>

#include "core/settings.h"

namespace tarvelon {

namespace {

// Both limits are inclusive. Keys whose value later goes into a uint16_t, such as directory_port,
// rely on the 65535 here: UseNodePorts casts them without checking again.
struct IntKey {
  int ExtendedSettings::*field;
  int min;
  int max;
};
// As IntKey, but integers in the file are taken too, so flood_rate = 2 reads as 2.0.
struct DoubleKey {
  double ExtendedSettings::*field;
  double min;
  double max;
};
struct BoolKey {
  bool ExtendedSettings::*field;
};
// The check is a plain function pointer, run by ReadKey after the type has matched; a row that
// leaves it out accepts every string.
struct TextKey {
  std::string ExtendedSettings::*field;
  bool (*valid)(std::string_view) = nullptr;  // none: any text
};

// An address MSN clients can read from a 613 line: dotted IPv4 or a host name
// (letters, digits, '-' and '.'), or "" for ServerIP.
bool IsClientAddress(std::string_view text) {
  // The cast matters because isalnum is undefined for negative values, which a plain char holding
  // a UTF-8 byte can have. A colon fails here, so neither an IPv6 literal nor an address with a
  // port is accepted.
  for (char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  }
  // The empty test must come first, as front() on an empty string is undefined. "chat.example"
  // passes; "-chat" and ".chat" do not.
  return text.empty() || (text.front() != '.' && text.front() != '-');
}
struct ListKey {
  std::vector<std::string> ExtendedSettings::*field;
};

// The alternative held by `kind` fixes the TOML type of the key, the type of its field and the
// SettingKind reported for it. The views point at string literals, so copies of them stay valid
// for the whole run.
struct KeyRule {
  std::string_view key;
  std::variant<IntKey, DoubleKey, BoolKey, TextKey, ListKey> kind;
  std::string_view meaning;
};

using S = ExtendedSettings;

// Every key of tarvelon.toml, in the order the file is written.
const std::vector<KeyRule>& Rules() {
  // Built on the first call and unchanged afterwards, so pointers to its rows stay valid. A new
  // setting needs a field in ExtendedSettings and a row here; parsing, writing, the key list and
  // access by key then pick it up. Keys must be unique, since lookups expect a single row.
  // Defaults are not repeated here: they are the member initializers of ExtendedSettings.
  static const std::vector<KeyRule> rules = {
      {"strict_dialect", BoolKey{&S::strictDialect},
       "IRCX clients get the strict dialect: no CAP, PING, WHO and the other additions"},
      {"join_category", TextKey{&S::joinCategory},
       "category of rooms made by JOIN on the chat port (\"\" = first public one)"},
      {"connections_per_address", IntKey{&S::connectionsPerAddress, 0, 32767},
       "concurrent connections per IPv4 address (IPv6: per /64) and server (0 = no limit)"},
      {"limit_loopback", BoolKey{&S::limitLoopback},
       "the per-address limit applies to the loopback (127.0.0.0/8, ::1)"},
      {"registration_timeout", IntKey{&S::registrationTimeout, 0, 86400},
       "seconds a chat connection may take to register, whatever it sends (0 = never)"},
      {"directory_idle_timeout", IntKey{&S::directoryIdleTimeout, 0, 86400},
       "seconds a directory connection may stay silent (0 = never)"},
      {"keepalive_idle", IntKey{&S::keepaliveIdle, 0, 86400},
       "seconds before TCP keepalive probes start (0 = off)"},
      {"keepalive_interval", IntKey{&S::keepaliveInterval, 1, 3600}, "seconds between probes"},
      {"keepalive_count", IntKey{&S::keepaliveCount, 1, 100}, "unanswered probes before the end"},
      {"flood_burst", IntKey{&S::floodBurst, 1, 100000},
       "tokens a client may spend at once (a line costs 1, heavier commands more)"},
      {"flood_rate", DoubleKey{&S::floodRate, 0.0, 1e6},
       "tokens per second after the burst (0 = no flood control)"},
      {"flood_grace", IntKey{&S::floodGrace, 1, 86400},
       "seconds over budget in a row before \"Excess Flood\""},
      {"empty_room_timeout", IntKey{&S::emptyRoomTimeout, 0, 86400},
       "seconds a room made by CREATE may wait for its first member (0 = for ever)"},
      {"rooms_per_address", IntKey{&S::roomsPerAddress, 0, 32767},
       "rooms made by CREATE from one address (IPv6: one /64) that nobody has joined yet (0 = no limit)"},
      {"oper_failures_per_client", IntKey{&S::operFailuresPerClient, 0, 1000000},
       "failed OPER attempts a minute per client that reach the password check (0 = no limit)"},
      {"oper_failures_total", IntKey{&S::operFailuresTotal, 0, 1000000},
       "failed OPER attempts a minute in all that reach the password check (0 = no limit)"},
      {"services_queue_kib", IntKey{&S::servicesQueueKib, 16, 1048576},
       "KiB of messages waiting for Services beyond which both links are dropped"},
      {"services_ping_timeout", IntKey{&S::servicesPingTimeout, 0, 86400},
       "seconds Services may leave a PING unanswered before both links are dropped (0 = never)"},
      {"nick_length", IntKey{&S::nickLength, 1, 4096}, "longest nickname in bytes (432 beyond)"},
      {"room_name_length", IntKey{&S::roomNameLength, 2, 4096},
       "longest room name in bytes (refused beyond, as an invalid name)"},
      {"topic_length", IntKey{&S::topicLength, 1, 65536}, "bytes of a topic kept (the rest cut)"},
      {"quit_length", IntKey{&S::quitLength, 1, 65536}, "bytes of a QUIT reason kept"},
      {"away_length", IntKey{&S::awayLength, 1, 65536}, "bytes of an AWAY text kept"},
      {"real_name_length", IntKey{&S::realNameLength, 1, 65536},
       "bytes of the real name of USER kept"},
      {"line_length", IntKey{&S::lineLength, 512, 16384},
       "longest line taken from a client in bytes, CR LF included (cut beyond, with 417)"},
      {"max_chat_clients", IntKey{&S::maxChatClients, 0, 65535},
       "chat clients at once, above the 32767 options.dat can hold (0 = MaxChat of options.dat)"},
      {"bind_ipv6", BoolKey{&S::bindIpv6},
       "the chat, directory, web and TLS listeners also on :: when the machine has IPv6"},
      {"output_threads", IntKey{&S::outputThreads, -1, 64},
       "threads that write to the sockets (-1 = chosen from the cores, 0 = none)"},
      {"web_port", IntKey{&S::webPort, 0, 65535}, "port of the web page and WebSocket (0 = off)"},
      {"web_bind", TextKey{&S::webBind}, "IPv4 address the web listener binds to"},
      {"trusted_proxies", ListKey{&S::trustedProxies},
       "addresses whose X-Forwarded-For header is believed"},
      {"web_origins", ListKey{&S::webOrigins}, "origins allowed besides the page's own"},
      {"tls_certificate", TextKey{&S::tlsCertificate}, "PEM certificate chain for TLS"},
      {"tls_key", TextKey{&S::tlsKey}, "PEM private key for TLS"},
      {"tls_chat_port", IntKey{&S::tlsChatPort, 1, 65535}, "port of the TLS chat listener"},
      {"web_session_timeout", IntKey{&S::webSessionTimeout, 1, 3600},
       "seconds a web or TLS socket has from its accept to become a slot or end"},
      {"network", TextKey{&S::network},
       "NATS addresses of the network, comma separated (\"\" = a standalone server)"},
      {"node_name", TextKey{&S::nodeName}, "this node's name on the network (\"\" = host name)"},
      {"directory", BoolKey{&S::directoryNode}, "on a network: this node is a directory"},
      {"chat", BoolKey{&S::chatNode}, "on a network: this node holds rooms"},
      {"public_address", TextKey{&S::publicAddress, IsClientAddress},
       "on a network: the chat address other nodes send clients to (\"\" = ServerIP)"},
      {"node_timeout", IntKey{&S::nodeTimeout, 6, 3600},
       "seconds without a heartbeat after which a node's rooms and nicknames go"},
      {"network_replicas", IntKey{&S::networkReplicas, 0, 5},
       "copies of the shared tables (0 = 1 with one NATS address, else 3)"},
      {"directory_port", IntKey{&S::directoryPort, 0, 65535},
       "on a network: the directory port (0 = 6667)"},
      {"chat_port", IntKey{&S::chatPort, 0, 65535}, "on a network: the chat port (0 = 6668)"},
      {"services_port", IntKey{&S::servicesPort, 0, 65535},
       "on a network: the Services control link's port (0 = 1665)"},
      {"pipe_port", IntKey{&S::pipePort, 0, 65535},
       "on a network: the Services data pipe's port (0 = 1666)"},
  };
  return rules;
}

// Built from the key alone, without the offending value.
std::string BadValue(std::string_view key) {
  return "The setting " + std::string(key) + " in " + std::string(kExtendedSettingsFile) +
         " has a value that is not allowed; its default is used.";
}

// Reads one key into `out`; false when the value does not fit the key.
bool ReadKey(const KeyRule& rule, const toml::node& node, ExtendedSettings& out) {
  // The lambda is instantiated once for each kind, and `if constexpr` drops the branches that do
  // not apply. A plain `if` would not compile, because the same assignment would have to fit an
  // int, a bool, a string and a vector. `out` is written only after every check of its branch.
  return std::visit(
      [&](const auto& kind) -> bool {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, IntKey>) {
          // value_exact does no conversion, so 10.0 or true is refused for an integer key. The
          // range is checked on the 64-bit value, before the cast: 4294967297 would otherwise
          // shrink to 1 and pass as a valid connections_per_address.
          auto value = node.value_exact<int64_t>();
          if (!value || *value < kind.min || *value > kind.max) return false;
          out.*kind.field = static_cast<int>(*value);
        } else if constexpr (std::is_same_v<Kind, DoubleKey>) {
          auto value = node.value<double>();  // integers are taken as well
          // Written as "not inside the range" because TOML can hold nan: every comparison with it
          // is false, so this form refuses it, while "below min or above max" would let it
          // through.
          if (!value || !(*value >= kind.min && *value <= kind.max)) return false;
          out.*kind.field = *value;
        } else if constexpr (std::is_same_v<Kind, BoolKey>) {
          auto value = node.value_exact<bool>();
          if (!value) return false;
          out.*kind.field = *value;
        } else if constexpr (std::is_same_v<Kind, TextKey>) {
          auto value = node.value_exact<std::string>();
          // An empty function pointer means there is nothing to check beyond the type.
          if (!value || (kind.valid && !kind.valid(*value))) return false;
          out.*kind.field = *value;
        } else {
          // A list is taken whole or not at all. The items are gathered aside, so one entry that
          // is not a string leaves the field at its default instead of half filled. An empty array
          // is valid and gives an empty list.
          const toml::array* array = node.as_array();
          if (!array) return false;
          std::vector<std::string> items;
          for (const toml::node& item : *array) {
            auto text = item.value_exact<std::string>();
            if (!text) return false;
            items.push_back(*text);
          }
          out.*kind.field = std::move(items);
        }
        return true;
      },
      rule.kind);
}

}  // namespace

ExtendedSettings ParseExtendedSettings(std::string_view text, std::vector<std::string>& alerts) {
  ExtendedSettings settings;
  toml::table table;
  try {
    // The file name is passed only to label the source in the parser's errors; the text is already
    // in memory.
    table = toml::parse(text, kExtendedSettingsFile);
  } catch (const toml::parse_error& error) {
    std::ostringstream where;
    where << error.source().begin;
    alerts.push_back("The settings file " + std::string(kExtendedSettingsFile) +
                     " could not be read (" + std::string(error.description()) + " at " +
                     where.str() + "); the defaults are used.");
    // Nothing has been copied into the struct yet, so a syntax error anywhere in the file means
    // defaults for every key, including those written before the error.
    return settings;
  }
  // Only top-level entries are visited. A section such as [network] arrives here as a key whose
  // value is a table, which fits no kind and so gives the bad value alert.
  for (const auto& [key, node] : table) {
    const KeyRule* rule = nullptr;
    for (const KeyRule& candidate : Rules()) {
      if (candidate.key == key.str()) rule = &candidate;
    }
    if (!rule) {
      alerts.push_back("The setting " + std::string(key.str()) + " in " +
                       std::string(kExtendedSettingsFile) + " is not known; it is ignored.");
      continue;
    }
    // The loop goes on after a bad value, so one load can report several keys and still apply the
    // good ones.
    if (!ReadKey(*rule, node, settings)) alerts.push_back(BadValue(rule->key));
  }
  return settings;
}

std::string FormatExtendedSettings(const ExtendedSettings& settings) {
  std::string text = "# tarvelonServer settings beyond options.dat; every key is optional.\n";
  for (const KeyRule& rule : Rules()) {
    // Each key is formatted in a table of its own. This keeps the order of Rules(), as a
    // toml::table sorts its keys, and leaves room for the comment line above each entry.
    toml::table one;
    std::visit(
        [&](const auto& kind) {
          using Kind = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<Kind, ListKey>) {
            toml::array array;
            for (const std::string& item : settings.*kind.field) array.push_back(item);
            one.insert(rule.key, std::move(array));
          } else if constexpr (std::is_same_v<Kind, IntKey>) {
            // TOML integers are 64 bits wide, so the int is widened to the type that ReadKey asks
            // for when the file is read back.
            one.insert(rule.key, static_cast<int64_t>(settings.*kind.field));
          } else {
            one.insert(rule.key, settings.*kind.field);
          }
        },
        rule.kind);
    std::ostringstream line;
    line << toml::toml_formatter(one);
    // Each entry becomes a blank line, the meaning as a comment, then the value, for example
    // "nick_length = 24". A meaning must therefore stay on one line, or its second line would be
    // read as TOML.
    text += "\n# " + std::string(rule.meaning) + "\n" + line.str() + "\n";
  }
  return text;
}

ExtendedSettings LoadExtendedSettings(const std::string& folder, std::vector<std::string>& alerts) {
  const std::string path = folder + "/" + std::string(kExtendedSettingsFile);
  std::error_code ec;
  // The error_code overload keeps exists() from throwing. A missing file is normal and stays
  // silent, unlike one that is there but cannot be read.
  if (!std::filesystem::exists(path, ec)) return ExtendedSettings{};
  auto bytes = ReadFileBytes(path);
  if (!bytes) {
    alerts.push_back("The settings file " + std::string(kExtendedSettingsFile) +
                     " could not be opened; the defaults are used.");
    return ExtendedSettings{};
  }
  return ParseExtendedSettings(*bytes, alerts);
}

// The text is made from the struct alone, so comments and unknown keys of the file being replaced
// are not carried over.
bool SaveExtendedSettings(const std::string& folder, const ExtendedSettings& settings) {
  return WriteFileAtomically(folder + "/" + std::string(kExtendedSettingsFile),
                             FormatExtendedSettings(settings));
}

const std::vector<ExtendedSettingInfo>& ExtendedSettingKeys() {
  // Filled once by the lambda that is called on the spot; later calls return the same vector, so
  // callers may keep references into it.
  static const std::vector<ExtendedSettingInfo> keys = [] {
    std::vector<ExtendedSettingInfo> list;
    for (const KeyRule& rule : Rules()) {
      // Bool is the starting kind, which is why BoolKey has no branch below. Text and List change
      // only the kind and leave both limits at 0.
      ExtendedSettingInfo info{rule.key, rule.meaning, SettingKind::Bool};
      std::visit(
          [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, IntKey>) {
              info = {rule.key, rule.meaning, SettingKind::Int, double(kind.min), double(kind.max)};
            } else if constexpr (std::is_same_v<Kind, DoubleKey>) {
              info = {rule.key, rule.meaning, SettingKind::Number, kind.min, kind.max};
            } else if constexpr (std::is_same_v<Kind, TextKey>) {
              info.kind = SettingKind::Text;
            } else if constexpr (std::is_same_v<Kind, ListKey>) {
              info.kind = SettingKind::List;
            }
          },
          rule.kind);
      list.push_back(info);
    }
    return list;
  }();
  return keys;
}

namespace {
// Returns a pointer into the static table, so it outlives the call; nullptr stands for an unknown
// key.
const KeyRule* FindRule(std::string_view key) {
  for (const KeyRule& rule : Rules()) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}
}  // namespace

ExtendedSettingValue GetExtendedSetting(const ExtendedSettings& settings, std::string_view key) {
  const KeyRule* rule = FindRule(key);
  // An unknown key gives the variant's first alternative, a bool holding false, so the result
  // alone does not tell it from a switch that is off.
  if (!rule) return {};
  // Every kind must return the same type from the visit, hence the explicit ExtendedSettingValue
  // around fields of different types.
  return std::visit([&](const auto& kind) { return ExtendedSettingValue(settings.*kind.field); },
                    rule->kind);
}

bool SetExtendedSetting(ExtendedSettings& settings, std::string_view key,
                        const ExtendedSettingValue& value) {
  const KeyRule* rule = FindRule(key);
  if (!rule) return false;
  return std::visit(
      [&](const auto& kind) -> bool {
        using Field = std::decay_t<decltype(settings.*kind.field)>;
        // The variant must hold exactly the field's type. An int 2 for flood_rate is refused here,
        // although the file may say flood_rate = 2; the caller has to pass 2.0.
        const Field* typed = std::get_if<Field>(&value);
        if (!typed) return false;
        // bool counts as arithmetic, but BoolKey has no min and max, so without the second
        // condition this would not compile. For numbers the limits are inclusive and nan is
        // refused, as in ReadKey.
        if constexpr (std::is_arithmetic_v<Field> && !std::is_same_v<Field, bool>) {
          if (!(*typed >= kind.min && *typed <= kind.max)) return false;
        }
        settings.*kind.field = *typed;
        return true;
      },
      rule->kind);
}

}  // namespace tarvelon
