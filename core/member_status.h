#pragma once

#include <cstdint>
#include <string>

namespace tarvelon {

// A room member's standing in its room, held with the membership: it is
// none when the client enters a room and goes when it leaves. Ordered, so
// that a higher status may act on a lower one.
enum class MemberStatus : uint8_t { None = 0, Voice = 1, Host = 2, Owner = 3 };

// An entry of a room's access list (ACCESS): who gets which status at
// JOIN, who is let past "i" and the member key, who is kept out.
enum class AccessLevel : uint8_t { Owner, Host, Voice, Grant, Deny };
struct AccessEntry {
  AccessLevel Level = AccessLevel::Deny;
  std::string Mask;     // nick!user@host, * and ? wild
  int64_t Expires = 0;  // Unix seconds; 0 for never
  int32_t Minutes = 0;  // the timeout as given
  std::string Setter;
  std::string Reason;
  bool operator==(const AccessEntry&) const = default;
};

}  // namespace tarvelon
