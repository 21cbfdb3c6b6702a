/*
 * Sends chat replies to one client: each template is expanded for the slot, ended with CR LF and
 * handed to the server.
 */
#include "chat/replies.h"

#include "core/server.h"
#include "core/text.h"
#include "protocol/reply_templates.h"

namespace tarvelon {

std::string ExpandFor(Server& server, std::string_view reply, int slot) {
  return ExpandChatReply(server, reply, slot);
}

void SendReply(Server& server, int slot, std::string_view reply) {
  server.SendToChatClient(ExpandChatReply(server, reply, slot) + "\r\n", slot);
}

void SendReply(Server& server, int slot, std::string_view reply, std::string_view debugReply) {
  // Equal texts need no separate debug line, so the template is expanded once.
  if (debugReply == reply) {
    SendReply(server, slot, reply);
    return;
  }
  server.SendToChatClient(ExpandChatReply(server, reply, slot) + "\r\n", slot,
                          ExpandChatReply(server, debugReply, slot) + "\r\n");
}

void SendReplyNamingRoom(Server& server, int slot, std::string reply, std::string_view room) {
  // Must come before the expansion, which would otherwise fill in the slot's own room.
  ReplaceAll(reply, "$$ROOM$$", room);
  SendReply(server, slot, reply);
}

}  // namespace tarvelon
