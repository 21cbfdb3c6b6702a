#pragma once

// The settings beyond options.dat: tarvelon.toml in the data folder. Every
// key is optional and has a default; an unknown key or a bad value gives an
// alert naming it and the default is used. The file is read at start-up and
// written only when the operator changes it from the console, so hand edits
// and comments of a running server's file are never overwritten at stop.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvelon {

struct ExtendedSettings {
  // Plain IRC clients.
  bool strictDialect = false;   // strict_dialect: the IRCX dialect as specified, nothing more
  std::string joinCategory;     // join_category: "" = the first public category

  // Hostile and broken clients.
  int connectionsPerAddress = 10;  // per IPv4 address or IPv6 /64 and server; 0 = no limit
  bool limitLoopback = false;      // the limit applies to 127.0.0.0/8 too
  int registrationTimeout = 60;    // seconds until registration is over; 0 = never
  int directoryIdleTimeout = 120;  // seconds of silence on the directory; 0 = never
  int keepaliveIdle = 120;         // TCP keepalive; 0 = off
  int keepaliveInterval = 30;
  int keepaliveCount = 4;
  int floodBurst = 10;             // token bucket of every client, both servers
  double floodRate = 2.0;          // tokens per second; 0 = off
  int floodGrace = 30;             // seconds over budget before "Excess Flood"
  int emptyRoomTimeout = 60;       // seconds a CREATEd room waits for a member; 0 = for ever
  int roomsPerAddress = 5;         // CREATEd rooms nobody joined, per address; 0 = no limit
  int operFailuresPerClient = 3;   // failed OPER attempts a minute that reach the check
  int operFailuresTotal = 20;

  // The Services links.
  int servicesQueueKib = 1024;   // output waiting for Services beyond which the links drop
  int servicesPingTimeout = 60;  // seconds a PING may go unanswered; 0 = never dropped
  // Input limits (bytes; also with strict_dialect). A longer or unprintable
  // nickname or room name is refused, a longer text is cut.
  int nickLength = 24;
  int roomNameLength = 200;
  int topicLength = 255;
  int quitLength = 255;
  int awayLength = 255;
  int realNameLength = 255;
  // The longest line taken from a client, CR LF included, on every
  // transport (a longer one is cut and answered with 417).
  int lineLength = 2048;

  // Listeners.
  bool bindIpv6 = true;  // bind_ipv6: the listeners also on :: when the machine has IPv6

  // Chat clients at once; 0 = MaxChat of options.dat. Taken at start-up.
  int maxChatClients = 0;  // max_chat_clients

  // Output.
  int outputThreads = -1;  // output_threads: -1 = chosen from the cores, 0 = engine thread

  // Browsers and TLS.
  int webPort = 8080;                      // 0 = no web listener
  std::string webBind = "0.0.0.0";
  std::vector<std::string> trustedProxies;  // X-Forwarded-For believed from these
  std::vector<std::string> webOrigins;      // origins allowed besides the page's own
  std::string tlsCertificate;               // PEM files; both set = TLS listeners
  std::string tlsKey;
  int tlsChatPort = 6697;
  // Seconds a web or TLS socket has, from its accept, to become a slot or
  // end (HTTP keep-alive does not extend it).
  int webSessionTimeout = 30;

  // A network of servers (cluster/): none while `network` is empty, and
  // then nothing below is used.
  std::string network;        // NATS addresses, "nats://a:4222,nats://b:4222"
  std::string nodeName;       // node_name: "" = the machine's host name
  bool directoryNode = true;  // directory: this node answers FINDS, CREATE, LISTCATS
  bool chatNode = true;       // chat: this node holds rooms and clients
  std::string publicAddress;  // public_address: the chat address announced ("" = ServerIP)
  int nodeTimeout = 10;       // seconds without a heartbeat before a node is dead
  int networkReplicas = 0;    // copies of each shared table (0 = 1 for one address, else 3)
  // Ports of the node's listeners, so that several nodes share a machine
  // (0 = the standard port); used only on a network.
  int directoryPort = 0;
  int chatPort = 0;
  int servicesPort = 0;
  int pipePort = 0;

  bool operator==(const ExtendedSettings&) const = default;
};

inline constexpr std::string_view kExtendedSettingsFile = "tarvelon.toml";

// Parses the text of tarvelon.toml. Each problem (a syntax error, an unknown
// key, a value of the wrong type or out of range) adds one alert text naming
// the key; the affected keys keep their defaults.
ExtendedSettings ParseExtendedSettings(std::string_view text, std::vector<std::string>& alerts);

// The TOML text of the settings, every key written.
std::string FormatExtendedSettings(const ExtendedSettings& settings);

// Reads `folder`/tarvelon.toml; a missing file is all defaults and no alert.
ExtendedSettings LoadExtendedSettings(const std::string& folder, std::vector<std::string>& alerts);
// Writes `folder`/tarvelon.toml atomically; false when it cannot be written.
bool SaveExtendedSettings(const std::string& folder, const ExtendedSettings& settings);

// Every key with what it holds, in the order of the file, for --show-settings
// and the console (which makes one control per key from this list).
enum class SettingKind { Bool, Int, Number, Text, List };
struct ExtendedSettingInfo {
  std::string_view key;
  std::string_view meaning;
  SettingKind kind;
  double min = 0;  // Int and Number only
  double max = 0;
};
const std::vector<ExtendedSettingInfo>& ExtendedSettingKeys();

// The value of one key, of the type its kind says.
using ExtendedSettingValue = std::variant<bool, int, double, std::string, std::vector<std::string>>;
ExtendedSettingValue GetExtendedSetting(const ExtendedSettings& settings, std::string_view key);
// False, and nothing changed, for an unknown key, a value of another type or
// one out of the key's range.
bool SetExtendedSetting(ExtendedSettings& settings, std::string_view key,
                        const ExtendedSettingValue& value);

}  // namespace tarvelon
