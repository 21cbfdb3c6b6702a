#include "operations/client_actions.h"

#include "chat/delivery.h"
#include "core/server.h"

namespace tarvelon {

namespace {

bool InRoom(const ClientRecord& c) { return !c.RoomName.empty() && c.RoomOID != 0; }

}  // namespace

bool RowDescribesClient(const Server& server, const ClientRowRef& row) {
  if (row.slot < 1 || row.slot >= static_cast<int>(server.st.ChatClients.size())) return false;
  const ClientRecord& c = server.st.ChatClients[row.slot];
  return c.InUse && c.NickName == row.nickName && c.IPAddress == row.address;
}

void DisconnectClient(Server& server, const ClientRowRef& row) {
  if (!RowDescribesClient(server, row)) return;
  const int slot = row.slot;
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

void KillClients(Server& server, const std::string& address,
                 const std::vector<ClientRowRef>& listedRows) {
  for (const ClientRowRef& row : listedRows) {
    if (row.address != address || !RowDescribesClient(server, row)) continue;
    const int slot = row.slot;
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
