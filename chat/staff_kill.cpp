// KILL by staff: a client put off the server through the one way out.

#include <string>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/room_numerics.h"
#include "core/leave_reason.h"
#include "core/server.h"

namespace tarvelon {

namespace {
constexpr size_t kMaxReason = 255;  // as a relayed message is cut
}  // namespace

void HandleStaffKill(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const ClientRecord& killer = server.st.ChatClients[slot];
  if (!killer.IsStaff) {
    SendNumeric(server, slot, numeric::kNotStaff, "");
    return;
  }
  const std::string nick(line.Word(1));
  const int target = server.FindRecipient(nick);
  if (target == 0) {
    SendNumeric(server, slot, numeric::kNoSuchNick, nick);
    return;
  }
  std::string reason = line.P() >= 2 ? line.Rest(2) : "";
  if (reason.empty()) reason = killer.NickName;
  reason.resize(std::min(reason.size(), kMaxReason));
  const ClientRecord& t = server.st.ChatClients[target];
  const std::string quit = "Killed (" + killer.NickName + " (" + reason + "))";
  server.LogAlert("Client " + std::to_string(target) + " (" + t.NickName + ") was killed by " +
                  killer.NickName + ": " + reason);
  // The client reads why before its room hears of it.
  server.SendToChatClient(":" + killer.NickName + "!" + killer.Ident + " KILL " + t.NickName +
                              " :" + reason + "\r\nERROR :Closing Link: " + t.NickName + "[" +
                              t.IPAddress + "]: " + quit + "\r\n",
                          target);
  const LeaveReason leave = LeaveReason::Gone(t, quit);
  if (target == slot) {
    ReleaseSlot(server, line, leave);
  } else {
    server.ReleaseChatClient(target, leave);
  }
}

}  // namespace tarvelon
