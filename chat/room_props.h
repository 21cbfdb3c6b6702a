#pragma once

namespace tarvelon {

class ChatLine;
class Server;

// PROP <room> <property>[,…] (query), PROP <room> <property> :value (a
// change), PROP <room> * (every property with a value): the RoomRecord
// fields as the IRCX draft names them.
void HandleProp(Server& server, ChatLine& line);
// The room's ONJOIN text to a joiner, and its ONPART text to a member that
// parts, as a notice from the room; nothing when empty or powers are off.
void SendOnJoin(Server& server, int slot, int room);
void SendOnPart(Server& server, int slot, int room);

}  // namespace tarvelon
