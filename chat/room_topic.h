#pragma once

namespace tarvelon {

class ChatLine;
class Server;

// TOPIC <room> (the query) and TOPIC <room> :text (a change by a member,
// by hosts only while "t" is set), and the topic a joiner is shown.
void HandleRoomTopic(Server& server, ChatLine& line);
// 332 to the joiner of a room with a topic, and 333 (who set it, when) to
// clients of the IRCX dialect; nothing with the room powers off.
void SendTopicOnJoin(Server& server, int slot, int room);

}  // namespace tarvelon
