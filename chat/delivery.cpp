/*
 * Delivers texts to chat clients by room, nickname or slot list, choosing the wording by each
 * receiver's IRCVers. The dialect senders convert the four wordings once, find the slots in
 * ascending order and hand each one to SendPicked. SendToRoomExcept has a single wording and
 * leaves the loop to Server::SendToRoom.
 */
#include "chat/delivery.h"

#include <utility>

#include "core/records.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

// The four wordings in the form SendToChatClient is given, built once per delivery so that
// receivers of one dialect are handed the same object.
struct SharedDialectTexts {
  explicit SharedDialectTexts(const DialectTexts& texts)
      : ircx(MakeText(texts.ircx)),
        irc5(MakeText(texts.irc5)),
        irc7(MakeText(texts.irc7)),
        irc8(MakeText(texts.irc8)) {}
  SharedText ircx, irc5, irc7, irc8;
};

// Logs the dialect pick for the receiver and sends it its text.
void SendPicked(Server& server, const SharedDialectTexts& texts, int slot) {
  switch (server.st.ChatClients[slot].IRCVers) {
    case kIRC8:
      server.LogDebug("** IRC8 Send");
      server.SendToChatClient(texts.irc8, slot);
      break;
    case kIRC7:
      server.LogDebug("** IRC7 Send");
      server.SendToChatClient(texts.irc7, slot);
      break;
    case kIRC5:
      server.LogDebug("** IRC5 Send");
      server.SendToChatClient(texts.irc5, slot);
      break;
    case kIRCX:
      server.LogDebug("** IRCX Send");
      server.SendToChatClient(texts.ircx, slot);
      break;
    // An IRCVers outside the four cases still gets a text, the ircx one; only the log line differs
    // from kIRCX.
    default:
      server.LogDebug("** Unknown Send");
      server.SendToChatClient(texts.ircx, slot);
      break;
  }
}

// The slots whose RoomName equals the room ignoring case, ascending. For a
// room "" that is every slot in no room, as a plain scan would find.
std::vector<int> SlotsInRoom(Server& server, std::string_view room) {
  if (!room.empty()) return server.RoomMemberSlots(room);
  std::vector<int> slots;
  for (int slot = 1; slot <= server.st.ChatLimit(); ++slot) {
    if (std::as_const(server.st.ChatClients)[slot].RoomName.empty()) slots.push_back(slot);
  }
  return slots;
}

}  // namespace

void SendToRoomExcept(Server& server, std::string_view text, std::string_view room, int skipSlot) {
  if (room.empty()) return;  // only members of a named room are sent to
  server.SendToRoom(text, room, skipSlot);
}

void SendChannelProtocol(Server& server, const DialectTexts& texts, std::string_view room) {
  server.LogDebug("** SendChannelProtocol");
  SharedDialectTexts shared(texts);
  for (int slot : SlotsInRoom(server, room)) {
    // The room is compared again right before each send, so a slot whose RoomName has stopped
    // matching by its turn is passed over.
    if (EqualsNoCase(server.st.ChatClients[slot].RoomName, room)) SendPicked(server, shared, slot);
  }
}

std::vector<int> RoomSlotsWithNick(Server& server, std::string_view room, std::string_view nick) {
  std::vector<int> found;
  for (int slot : SlotsInRoom(server, room)) {
    const ClientRecord& c = server.st.ChatClients[slot];
    if (EqualsNoCase(c.RoomName, room) && EqualsNoCase(c.NickName, nick)) found.push_back(slot);
  }
  return found;
}

// Trusts the list: neither room nor nickname is checked again here, so slots must be looked up
// anew once a member leaves, moves or changes nickname.
void SendContextUserProtocolTo(Server& server, const DialectTexts& texts,
                               const std::vector<int>& slots) {
  server.LogDebug("** SendContextUserProtocol");
  SharedDialectTexts shared(texts);
  for (int slot : slots) SendPicked(server, shared, slot);
}

void SendContextUserProtocol(Server& server, const DialectTexts& texts, std::string_view room,
                             std::string_view nick) {
  SendContextUserProtocolTo(server, texts, RoomSlotsWithNick(server, room, nick));
}

void SendUserProtocol(Server& server, const DialectTexts& texts, std::string_view nick) {
  server.LogDebug("** SendUserProtocol");
  SharedDialectTexts shared(texts);
  // The scan does not stop at the first match and ignores rooms, so each slot in the range with
  // this nickname gets the text.
  for (int slot = 1; slot <= server.st.ChatLimit(); ++slot) {
    if (EqualsNoCase(std::as_const(server.st.ChatClients)[slot].NickName, nick)) SendPicked(server, shared, slot);
  }
}

}  // namespace tarvelon
