/*
 * Builds the lines staff actions send to clients and hands them to the server. A kill sends its
 * lines at once but leaves the slot taken, because the caller still needs the returned reason to
 * release it.
 */
#include "core/staff_actions.h"

#include <algorithm>
#include <utility>

#include "core/server.h"

namespace tarvelon {

namespace {
constexpr size_t kMaxReason = 255;  // as a relayed message is cut
}  // namespace

LeaveReason SendKillLines(Server& server, int target, KillOrder order) {
  std::string& reason = order.reason;
  // The order came by value, so filling in and cutting the reason does not touch the caller's
  // copy.
  if (reason.empty()) reason = order.killerNick;
  reason.resize(std::min(reason.size(), kMaxReason));
  const ClientRecord& t = server.st.ChatClients[target];
  const std::string quit = "Killed (" + order.killerNick + " (" + reason + "))";
  server.LogAlert("Client " + std::to_string(target) + " (" + t.NickName + ") was killed by " +
                  order.killerNick + ": " + reason);
  // The client reads why before its room hears of it.
  server.SendToChatClient(":" + order.killerNick + "!" + order.killerIdent + " KILL " +
                              t.NickName + " :" + reason + "\r\nERROR :Closing Link: " +
                              t.NickName + "[" + t.IPAddress + "]: " + quit + "\r\n",
                          target);
  return LeaveReason::Gone(t, quit);
}

void NoticeEveryRoomMember(Server& server, std::string_view text) {
  const std::string& name = server.st.Options.ShortChat;
  for (int slot = 1; slot <= server.st.ChatLimit(); ++slot) {
    // The const view keeps the scan from making chunks for slots that were never used.
    const ClientRecord& c = std::as_const(server.st.ChatClients)[slot];
    if (!server.IsChatConnected(slot) || !c.InUse || c.RoomName.empty()) continue;
    server.SendToChatClientOutOfProc(
        ":" + name + " NOTICE " + c.RoomName + " :" + std::string(text) + "\r\n", slot);
  }
}

}  // namespace tarvelon
