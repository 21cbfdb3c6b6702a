#pragma once

#include <cstdint>

namespace tarvelon {

// A room member's standing in its room, held with the membership: it is
// none when the client enters a room and goes when it leaves. Ordered, so
// that a higher status may act on a lower one.
enum class MemberStatus : uint8_t { None = 0, Voice = 1, Host = 2, Owner = 3 };

}  // namespace tarvelon
