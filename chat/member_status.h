#pragma once

#include <string>
#include <string_view>

#include "core/member_status.h"
#include "core/records.h"

namespace tarvelon {

class ChatLine;
class Server;

// Room powers: owners, hosts and voiced members of a room, what they may do
// to it and to each other, and how the lists show them. All of it is an
// extension that strict_dialect switches off.

// The room powers are on (strict_dialect is off).
bool RoomPowersOn(const Server& server);
// The command-table filter of the room-power rows.
bool RoomPowersFilter(const Server& server, const ChatLine& line);

// The mark before a nickname in NAMES (every dialect) and in WHO's flags:
// "." owner, "@" host, "+" voice, "" none. With the room powers off, "".
std::string_view StatusMark(const Server& server, const ClientRecord& member);

// What a slot may do in a room: staff rank above every owner of every room;
// a member has its status; a client outside the room has less than none.
enum class Power : int { Outsider = -1, None = 0, Voice = 1, Host = 2, Owner = 3, Staff = 4 };
Power PowerIn(const Server& server, int slot, int room);
// True when `actor` may change the status of, or kick, a member whose power
// is `target`: hosts act on members below owner (themselves included),
// owners on everyone but staff, staff on everyone.
bool MayActOn(Power actor, Power target);

// Sets a member's status and tells Services, as for a room change.
void SetMemberStatus(Server& server, int slot, MemberStatus status);

// Ban masks: nick!user@host with * (any run) and ? (one character),
// compared without regard to case. A mask without "!" or "@" is completed
// as clients expect: "troll" is troll!*@*, "*@host" is *!*@host.
std::string CompleteMask(std::string_view mask);
bool MaskMatches(std::string_view mask, std::string_view text);
// The text a member's mask is matched with: "nick!ident" as the room sees it
// in its lines (the ident is the masked address and its domain).
std::string MemberMask(const ClientRecord& c);

}  // namespace tarvelon
