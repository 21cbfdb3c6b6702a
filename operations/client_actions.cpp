/*
 * Lets an operator remove chat clients picked from a list that may be out of date. A row is
 * matched against the live client table first, then the farewell texts are built from the client's
 * record and handed to ReleaseChatClient with the slot.
 */
#include "operations/client_actions.h"

#include "core/server.h"

namespace tarvelon {

bool RowDescribesClient(const Server& server, const ClientRowRef& row) {
  // Slots count from 1, so the table size is an exclusive bound and slot 0, the default of a row,
  // is refused before the table is indexed.
  if (row.slot < 1 || row.slot >= static_cast<int>(server.st.ChatClients.size())) return false;
  const ClientRecord& c = server.st.ChatClients[row.slot];
  return c.InUse && c.NickName == row.nickName && c.IPAddress == row.address;
}

void DisconnectClient(Server& server, const ClientRowRef& row) {
  if (!RowDescribesClient(server, row)) return;
  const int slot = row.slot;
  // `c` refers into the live table, so the texts are copied out of it before the release.
  const ClientRecord& c = server.st.ChatClients[slot];
  LeaveReason leave;
  leave.roomLine = ":" + c.NickName + "!" + c.Ident + " QUIT :Forced to quit by server\r\n";
  leave.roomLineToClient = true;
  leave.farewell =
      "ERROR :Closing Link: " + c.NickName + "[" + c.IPAddress + "] (Forced to quit by server)\r\n";
  server.ReleaseChatClient(slot, leave);
}

void KillClients(Server& server, const std::string& address,
                 const std::vector<ClientRowRef>& listedRows) {
  for (const ClientRowRef& row : listedRows) {
    // The row is checked inside the loop, after earlier releases, so it is judged against the
    // table as it now stands.
    if (row.address != address || !RowDescribesClient(server, row)) continue;
    const int slot = row.slot;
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
