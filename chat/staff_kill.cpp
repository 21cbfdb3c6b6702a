// KILL by staff: a client put off the server through the one way out. On a
// network a nickname held on another node is killed there.

#include <string>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/room_numerics.h"
#include "core/leave_reason.h"
#include "core/server.h"
#include "core/staff_actions.h"

namespace tarvelon {

void HandleStaffKill(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const ClientRecord& killer = server.st.ChatClients[slot];
  if (!killer.IsStaff) {
    SendNumeric(server, slot, numeric::kNotStaff, "");
    return;
  }
  const std::string nick(line.Word(1));
  KillOrder order{killer.NickName, killer.Ident, line.P() >= 2 ? line.Rest(2) : ""};
  const int target = server.FindRecipient(nick);
  if (target == 0) {
    // The killer hears what a KILL here would have told it: nothing once
    // the client is off, 401 when nobody holds the name.
    const ConnectionId id = server.ConnectionIdOf(Side::Chat, slot);
    auto answered = [&server, id, nick](bool killed) {
      if (!killed && server.IsCurrent(id)) SendNumeric(server, id.slot, numeric::kNoSuchNick, nick);
    };
    if (!server.network().KillNick(nick, order, answered)) {
      SendNumeric(server, slot, numeric::kNoSuchNick, nick);
    }
    return;
  }
  const LeaveReason leave = SendKillLines(server, target, std::move(order));
  if (target == slot) {
    ReleaseSlot(server, line, leave);
  } else {
    server.ReleaseChatClient(target, leave);
  }
}

}  // namespace tarvelon
