#pragma once

#include "core/member_status.h"
#include "core/records.h"

namespace tarvelon {

class ChatLine;
class Server;

// ACCESS <room> ADD|DELETE|LIST|CLEAR [level] [mask] [minutes] [:reason]:
// the room's access list, kept by owners (OWNER, HOST) and hosts (VOICE,
// GRANT, DENY).
void HandleAccess(Server& server, ChatLine& line);

// What the access list says of a joiner: the highest status an entry gives,
// whether an entry lets it in past "i", the key and bans, and whether it
// is kept out (a DENY without any entry that lets it in). Expired entries
// are dropped first.
struct AccessVerdict {
  MemberStatus status = MemberStatus::None;
  bool letIn = false;
  bool denied = false;
};
AccessVerdict AccessFor(Server& server, int room, const ClientRecord& joiner);

}  // namespace tarvelon
