// PROP: a room's properties asked for and changed.

#include "chat/room_props.h"

#include <string>
#include <vector>

#include "chat/chat_line.h"
#include "chat/member_status.h"
#include "chat/name_lists.h"
#include "chat/room_modes.h"
#include "chat/room_numerics.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

constexpr size_t kMaxText = 255;  // ONJOIN, ONPART, SUBJECT
constexpr size_t kMaxKey = 31;    // the keys, as the draft bounds them
constexpr size_t kMaxQueried = 8;  // properties asked for in one line

// Change compares with >=, so Host admits owners too, and ReadOnly admits nobody, whatever their
// power.
enum class Access { ReadOnly, Host, Owner };

// One property: its name, the field it is, who may change it, and whether
// its value is secret (a key: a query names it but never shows it).
struct Property {
  std::string_view name;
  // A pointer to member lets one table serve both reading and writing. In the table below only OID
  // has nullptr; CREATION reads its stored field.
  std::string RoomRecord::*field;  // nullptr: computed (OID, CREATION)
  Access change;
  // The flag also picks the length bound in Change and keeps the property out of a "*" query.
  bool secret;
};

// The order of the rows is the order of the entries a "*" query sends. A row with a null field has
// to be ReadOnly, because Change writes through the pointer without testing it.
constexpr Property kProperties[] = {
    {"NAME", &RoomRecord::Name, Access::ReadOnly, false},
    {"OID", nullptr, Access::ReadOnly, false},
    {"CREATION", &RoomRecord::CreationTime, Access::ReadOnly, false},
    {"TOPIC", &RoomRecord::Topic, Access::Host, false},
    {"SUBJECT", &RoomRecord::Subject, Access::Host, false},
    {"ONJOIN", &RoomRecord::OnJoin, Access::Host, false},
    {"ONPART", &RoomRecord::OnPart, Access::Host, false},
    {"OWNERKEY", &RoomRecord::OwnerKey, Access::Owner, true},
    {"HOSTKEY", &RoomRecord::HostKey, Access::Owner, true},
    {"MEMBERKEY", &RoomRecord::MemberKey, Access::Owner, true},
};

// Matches without regard to case and returns a pointer into the constant table, so it stays valid;
// nullptr means an unknown name, which both callers answer with 905.
const Property* FindProperty(std::string_view name) {
  for (const Property& p : kProperties) {
    if (EqualsNoCase(p.name, name)) return &p;
  }
  return nullptr;
}

// The null test has to come first, since applying a null member pointer to the room is undefined.
std::string ValueOf(const RoomRecord& room, const Property& p) {
  if (p.field == nullptr) return std::to_string(room.OID);
  return room.*p.field;
}

// A secret entry looks the same whether or not a key is set, so the reply does not tell the two
// apart.
void SendEntry(Server& server, int slot, const RoomRecord& room, const Property& p) {
  if (p.secret) {
    SendNumeric(server, slot, numeric::kPropEntry, room.Name + " " + std::string(p.name));
  } else {
    SendNumeric(server, slot, numeric::kPropEntry,
                room.Name + " " + std::string(p.name) + " :" + ValueOf(room, p));
  }
}

void Query(Server& server, int slot, const RoomRecord& room, std::string_view names) {
  if (names == "*") {
    for (const Property& p : kProperties) {
      // Unset properties are skipped here, whereas one asked for by name is answered even when its
      // value is empty.
      if (!p.secret && !ValueOf(room, p).empty()) SendEntry(server, slot, room, p);
    }
  } else {
    for (std::string_view name : ListItems(names, kMaxQueried)) {
      const Property* p = FindProperty(name);
      if (p == nullptr) {
        SendNumeric(server, slot, numeric::kBadProperty, room.Name + " " + std::string(name));
        // An unknown name ends the whole query without the closing 819. Asking for TOPIC,FOO,OID
        // sends the TOPIC entry, then 905 for FOO, and nothing for OID.
        return;
      }
      SendEntry(server, slot, room, *p);
    }
  }
  SendNumeric(server, slot, numeric::kPropEnd, room.Name);
}

// Checks the name, then the sender's power, then the value, and writes only after all three pass,
// so a refused change leaves the room as it was.
void Change(Server& server, int slot, int roomIndex, std::string_view name,
            const std::string& value) {
  RoomRecord& room = server.st.Rooms[roomIndex];
  const Property* p = FindProperty(name);
  if (p == nullptr) {
    SendNumeric(server, slot, numeric::kBadProperty, room.Name + " " + std::string(name));
    return;
  }
  const Power power = PowerIn(server, slot, roomIndex);
  // ReadOnly falls through to false. That also protects the assignment below, because OID, the one
  // row with a null field, never gets past this check.
  const bool allowed = p->change == Access::Owner  ? power >= Power::Owner
                       : p->change == Access::Host ? power >= Power::Host
                                                   : false;
  if (!allowed) {
    SendNumeric(server, slot, numeric::kNoPermission, "");
    return;
  }
  // Text that is too long is refused, not cut: a SUBJECT of 256 bytes gets 906 and the old one
  // stays, while the TOPIC command would keep the first 255 bytes.
  const size_t bound = p->secret ? kMaxKey : kMaxText;
  if (value.size() > bound || (p->secret && !IsJoinableKey(value))) {
    SendNumeric(server, slot, numeric::kBadValue, room.Name);
    return;
  }
  room.*p->field = value;
  server.LogDebug("** PROP " + room.Name + " " + std::string(p->name) + " changed");
  const ClientRecord& c = server.st.ChatClients[slot];
  // The 333 reply is built from these two fields, so a topic changed through PROP must stamp them
  // just as TOPIC does.
  if (p->field == &RoomRecord::Topic) {
    room.TopicSetter = c.NickName;
    room.TopicTime = UnixTimeNow();
  }
  // The member key is the "k" mode: the letter follows it.
  if (p->field == &RoomRecord::MemberKey) SetModeLetter(room, 'k', !value.empty());
  // The room hears a change; a key is never shown, so its change is
  // confirmed to the owner alone.
  const std::string shown = ":" + c.NickName + "!" + c.Ident + " PROP " + room.Name + " " +
                            std::string(p->name) + " :";
  if (p->secret) {
    server.SendToChatClient(shown + "*\r\n", slot);
  } else {
    server.SendToRoom(shown + value + "\r\n", room.Name);
  }
}

// The room's name comes from the client's record, so the slot must still be in the room. JoinRoom
// therefore calls SendOnJoin after SetChatRoom, and HandlePart calls SendOnPart before LeaveRoom
// empties the name.
void SendRoomNotice(Server& server, int slot, const std::string& text) {
  const ClientRecord& c = server.st.ChatClients[slot];
  server.SendToChatClient(":" + c.RoomName + " NOTICE " + c.RoomName + " :" + text + "\r\n", slot);
}

}  // namespace

void HandleProp(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string name(line.Word(1));
  if (!IsRoomName(name) || !server.RoomExists(name)) {
    SendNumeric(server, slot, numeric::kNoSuchRoom, name);
    return;
  }
  const int room = server.FindRoom(name);
  // A third parameter makes the line a change: "PROP #a TOPIC" asks, "PROP #a TOPIC :hi" sets. The
  // sender's power is looked at in Change, not for a query.
  if (line.P() >= 3) {
    Change(server, slot, room, line.Word(2), line.Rest(3));
  } else {
    Query(server, slot, server.st.Rooms[room], line.Word(2));
  }
}

void SendOnJoin(Server& server, int slot, int room) {
  const std::string& text = server.st.Rooms[room].OnJoin;
  if (RoomPowersOn(server) && !text.empty()) SendRoomNotice(server, slot, text);
}

void SendOnPart(Server& server, int slot, int room) {
  const std::string& text = server.st.Rooms[room].OnPart;
  if (RoomPowersOn(server) && !text.empty()) SendRoomNotice(server, slot, text);
}

}  // namespace tarvelon
