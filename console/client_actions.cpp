/*
 * Throws chat clients out on the operator's order. Both functions test the slot first, then build
 * the lines to be sent and pass them with the slot to ReleaseChatClient. A slot that fails the
 * test is skipped silently.
 */
#include "console/client_actions.h"

#include "core/server.h"

namespace tarvelon {

namespace {

bool IsChatSlot(const Server& server, int slot) {
  // Slot 0 never passes; valid slots start at 1.
  return slot >= 1 && slot < static_cast<int>(server.st.ChatClients.size()) &&
         server.st.ChatClients[slot].InUse;
}

}  // namespace

void DisconnectClient(Server& server, int slot) {
  if (!IsChatSlot(server, slot)) return;
  const ClientRecord& c = server.st.ChatClients[slot];
  LeaveReason leave;
  // The texts are complete strings before the release, because `c` refers into the very slot being
  // given up.
  leave.roomLine = ":" + c.NickName + "!" + c.Ident + " QUIT :Forced to quit by server\r\n";
  leave.roomLineToClient = true;
  leave.farewell =
      "ERROR :Closing Link: " + c.NickName + "[" + c.IPAddress + "] (Forced to quit by server)\r\n";
  server.ReleaseChatClient(slot, leave);
}

void KillClients(Server& server, const std::string& address, const std::vector<int>& listedSlots) {
  for (int slot : listedSlots) {
    if (!IsChatSlot(server, slot) || server.st.ChatClients[slot].IPAddress != address) continue;
    const ClientRecord& c = server.st.ChatClients[slot];
    LeaveReason leave;
    leave.roomLine = ":-Services-!-Services-@" + server.st.Options.ShortChat + " KILL " +
                     c.NickName + " :Killed by the server\r\n";
    leave.farewell = "ERROR :Closing Link: " + c.NickName + "[" + c.IPAddress +
                     "] 007 (Local kill by server)\r\n";
    server.ReleaseChatClient(slot, leave);
  }
}

}  // namespace tarvelon
