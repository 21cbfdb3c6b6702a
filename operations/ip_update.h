#pragma once

// What the IP lookup's answers do to the server: the address box
// (OnIpBox), ServerIP, the "changed" message and the debug lines. The
// lookup itself is the console's (console/ip_lookup.h); it posts these onto
// the engine thread, so the engine never talks HTTP.

#include <optional>
#include <string>
#include <string_view>

namespace tarvelon {

class Server;

// The web service asked for the public address when EngineConfig leaves the
// host empty: it answers a plain HTTP request for any path with the caller's
// address as the whole body (one line).
inline constexpr const char* kDefaultIpLookupHost = "icanhazip.com";

// The numbers the address box shows as "Error " + number: those of the
// classic socket layer for the connection's failures, the HTTP status for a
// reply other than 200, and kNotAnAddressError for a 200 reply whose body is
// not one IPv4 address.
inline constexpr int kHostNotFoundError = 11004;
inline constexpr int kConnectionRefusedError = 10061;
inline constexpr int kTimedOutError = 10060;
inline constexpr int kNotAnAddressError = 10022;

// The address in a reply's body: one dotted IPv4 address, with nothing
// around it but white space (the line end). Anything else is no address.
std::optional<std::string> ParseIpLookupBody(std::string_view body);

// The lookup started: "Downloading...", the box locked.
void ShowIpLookupRunning(Server& server);

// A reply with an address. `trace` is the reply as the debug log shows it.
// In Intranet mode nothing changes.
void ApplyIpLookupAddress(Server& server, const std::string& trace, const std::string& address);

// A failed lookup: "Error " + number, the box locked; ServerIP keeps its
// value, except that a host that does not resolve falls back to the
// machine's address. `trace` is the reply when there was one ("" for a
// failed connection); a reply that comes in Intranet mode changes nothing.
void ApplyIpLookupFailure(Server& server, const std::string& trace, int number);

// The connection closed before any reply: the box shows the address in use.
void ApplyIpLookupNoReply(Server& server);

// The Intranet check box: on uses the machine's address at once and locks
// the box; off unlocks and empties it (the caller then looks up again).
void SetIntranetMode(Server& server, bool on);

}  // namespace tarvelon
