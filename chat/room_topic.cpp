// TOPIC: the room's topic asked for, changed and shown at JOIN.

#include "chat/room_topic.h"

#include <string>

#include "chat/chat_line.h"
#include "chat/member_status.h"
#include "chat/plain_clients.h"
#include "chat/room_modes.h"
#include "chat/room_numerics.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

constexpr size_t kMaxTopic = 255;  // as a relayed message is cut

// 333: who set the topic and when; before any TOPIC, the room's maker (or
// the server) at the room's creation.
void SendTopicWhoTime(Server& server, int slot, const RoomRecord& room, std::string_view name) {
  // These are copies, because the fallback below replaces them for the reply without touching the
  // record.
  std::string setter = room.TopicSetter;
  std::string time = std::to_string(room.TopicTime);
  // Setter and time are replaced together, so the maker's name is not paired with an unset topic
  // time. With neither a maker nor a creation time recorded, the reply names the server and "0".
  if (setter.empty()) {
    setter = room.Creator.empty() ? ServerName(server) : room.Creator;
    time = room.CreationTime.empty() ? "0" : room.CreationTime;
  }
  SendNumeric(server, slot, numeric::kTopicWhoTime,
              std::string(name) + " " + setter + " " + time);
}

// Membership is tested before "t", so an outsider gets 442 whatever the modes. Without "t" any
// member may change the topic, and an empty text clears it while still recording who did so and
// when.
void ChangeTopic(Server& server, int slot, int room, const std::string& text) {
  RoomRecord& r = server.st.Rooms[room];
  const Power power = PowerIn(server, slot, room);
  if (power == Power::Outsider) {
    SendNumeric(server, slot, numeric::kYouAreNotIn, r.Name);
    return;
  }
  if (HasMode(r, 't') && power < Power::Host) {
    server.LogDebug("** TOPIC of " + r.Name + ": only hosts change it");
    SendNumeric(server, slot, numeric::kNotHost, r.Name);
    return;
  }
  const ClientRecord& c = server.st.ChatClients[slot];
  // The cut is made before the announcement, which sends r.Topic, so the members see exactly what
  // was stored: of 300 bytes, the first 255.
  r.Topic = text.substr(0, kMaxTopic);
  r.TopicSetter = c.NickName;
  r.TopicTime = UnixTimeNow();
  server.LogDebug("** TOPIC of " + r.Name + " changed");
  server.SendToRoom(":" + c.NickName + "!" + c.Ident + " TOPIC " + r.Name + " :" + r.Topic + "\r\n",
                    r.Name);
}

}  // namespace

void HandleRoomTopic(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string name(line.Word(1));
  if (!server.RoomExists(name)) {
    server.LogDebug("** TOPIC of " + name + ": no such room");
    SendNumeric(server, slot, numeric::kNoSuchRoom, name);
    return;
  }
  const int room = server.FindRoom(name);
  // "TOPIC #a" has one parameter and asks; a second one, as in "TOPIC #a :hi", makes it a change.
  if (line.P() >= 2) {
    ChangeTopic(server, slot, room, line.Rest(2));
    return;
  }
  const RoomRecord& r = server.st.Rooms[room];
  if (r.Topic.empty()) {
    server.LogDebug("** TOPIC of " + name + ": none");
    SendNumeric(server, slot, numeric::kNoTopic, r.Name);
    return;
  }
  server.LogDebug("** TOPIC of " + name);
  SendNumeric(server, slot, numeric::kTopic, r.Name + " :" + RoomTextFor(server, slot, r.Topic));
  // A query gets 333 in every dialect, unlike a JOIN.
  SendTopicWhoTime(server, slot, r, r.Name);
}

// JoinRoom calls this after SetChatRoom, which the use of c.RoomName below relies on, and before
// NAMES. A room without a topic stays silent here, where a query would be told there is none.
void SendTopicOnJoin(Server& server, int slot, int room) {
  const RoomRecord& r = server.st.Rooms[room];
  if (!RoomPowersOn(server) || r.Topic.empty()) return;
  const ClientRecord& c = server.st.ChatClients[slot];
  SendNumeric(server, slot, numeric::kTopic,
              c.RoomName + " :" + RoomTextFor(server, slot, r.Topic));
  if (c.IRCVers == kIRCX) SendTopicWhoTime(server, slot, r, c.RoomName);
}

}  // namespace tarvelon
