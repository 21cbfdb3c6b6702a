#include "console/client_actions.h"

#include "chat/delivery.h"
#include "core/server.h"

namespace tarvelon {

namespace {

bool IsChatSlot(const Server& server, int slot) {
  return slot >= 1 && slot < static_cast<int>(server.st.ChatClients.size()) &&
         server.st.ChatClients[slot].InUse;
}

bool InRoom(const ClientRecord& c) { return !c.RoomName.empty() && c.RoomOID != 0; }

}  // namespace

void DisconnectClient(Server& server, int slot) {
  if (!IsChatSlot(server, slot)) return;
  const ClientRecord& c = server.st.ChatClients[slot];
  if (InRoom(c)) {
    server.SendToRoom(":" + c.NickName + "!" + c.Ident + " QUIT :Forced to quit by server\r\n",
                      c.RoomName);
    server.LeaveRoomCount(server.FindRoom(c.RoomName));
  }
  server.SendToChatClientOutOfProc(
      "ERROR :Closing Link: " + c.NickName + "[" + c.IPAddress + "] (Forced to quit by server)\r\n",
      slot);
  server.CloseChatConnection(slot);
  server.services().ClientDisconnected(slot);
  server.ClearChatSlot(slot);
}

void KillClients(Server& server, const std::string& address, const std::vector<int>& listedSlots) {
  for (int slot : listedSlots) {
    if (!IsChatSlot(server, slot) || server.st.ChatClients[slot].IPAddress != address) continue;
    const ClientRecord& c = server.st.ChatClients[slot];
    if (InRoom(c)) {
      SendToRoomExcept(server,
                       ":-Services-!-Services-@" + server.st.Options.ShortChat + " KILL " +
                           c.NickName + " :Killed by the server\r\n",
                       c.RoomName, slot);
      server.LeaveRoomCount(server.FindRoom(c.RoomName));
    }
    server.SendToChatClientOutOfProc(
        "ERROR :Closing Link: " + c.NickName + "[" + c.IPAddress + "] 007 (Local kill by server)\r\n",
        slot);
    server.services().ClientDisconnected(slot);
    // Queued output still leaves before the socket closes.
    server.CloseChatConnection(slot);
    server.ClearChatSlot(slot);
  }
}

}  // namespace tarvelon
