#include "chat/chat_server.h"

#include <string_view>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/ircx_extension.h"
#include "chat/member_status.h"
#include "chat/room_modes.h"
#include "chat/replies.h"
#include "core/command_table.h"
#include "core/text.h"
#include "protocol/auth.h"

namespace tarvelon {

namespace {

void HandleAuthLine(Server& server, ChatLine& line) {
  HandleAuth(server, Side::Chat, line.text(), line.slot());
}

void HandleIrcVersLine(Server& server, ChatLine& line) {
  server.st.ChatClients[line.slot()].AnnouncedIrcx = true;
  if (!HandleIrcVers(server, Side::Chat, line.text(), line.slot())) line.MarkReleased();
}

using ChatCommand =
    CommandRow<void (*)(Server&, ChatLine&), bool (*)(const Server&, const ChatLine&)>;
constexpr ShortLine k461 = ShortLine::NotEnoughParams;
constexpr ShortLine kIgnored = ShortLine::Ignored;
constexpr bool kBeforeNick = true;
constexpr bool kAfterNick = false;
// Flood-budget costs beyond kLineCost, after the IRC peers' penalties: a
// line the room hears from one sender, a query of a few lines, a long
// answer, and a command that walks or fills the room table.
constexpr int kFansOut = 2;
constexpr int kQuery = 2;
constexpr int kLongAnswer = 3;
constexpr int kWholeTable = 5;

// Matched in this order; the first row that applies handles the line.
// Columns: name, handler, fewest and most parameters, what a line outside
// them gets, whether it passes the gate before a nickname, a filter (the
// rows for plain IRC clients, ircx_extension.h; those of the room powers,
// member_status.h) and the flood-budget cost.
constexpr ChatCommand kCommands[] = {
    {"AUTH", HandleAuthLine, 0, kAnyParams, kIgnored, kBeforeNick},
    {"IRCVERS", HandleIrcVersLine, 0, kAnyParams, kIgnored, kBeforeNick},
    {"CAP", HandleCap, 1, kAnyParams, k461, kBeforeNick, IrcxExtension},
    {"VERSION", HandleVersion, 0, kAnyParams, kIgnored, kAfterNick},
    {"NOOP", HandleNoop, 0, kAnyParams, kIgnored, kAfterNick},
    {"NICK", HandleNick, 1, kAnyParams, k461, kBeforeNick, nullptr, kFansOut},
    {"USER", HandleUser, 4, kAnyParams, k461, kBeforeNick},
    {"IRCX", HandleIrcx, 0, kAnyParams, kIgnored, kBeforeNick},
    {"USERHOST", HandleUserhost, 1, kAnyParams, k461, kAfterNick},
    {"PRIVMSG", HandlePrivmsg, 2, kAnyParams, k461, kAfterNick},
    {"NOTICE", HandleNotice, 2, kAnyParams, k461, kAfterNick},
    {"QUIT", HandleQuit, 0, kAnyParams, kIgnored, kBeforeNick},
    {"PART", HandlePart, 1, kAnyParams, k461, kAfterNick},
    {"MODE", HandleRoomMode, 2, kAnyParams, k461, kAfterNick, IsRoomModeChange, kFansOut},
    {"MODE", HandleOwnUserMode, 1, 1, k461, kAfterNick, IsOwnUserModeQuery},
    {"MODE", HandleMode, 1, kAnyParams, k461, kAfterNick},
    {"MODES", HandleModes, 0, kAnyParams, kIgnored, kAfterNick},
    {"CREDITS", HandleCredits, 0, kAnyParams, kIgnored, kAfterNick, nullptr, kLongAnswer},
    {"INFO", HandleInfo, 0, kAnyParams, kIgnored, kAfterNick, nullptr, kLongAnswer},
    {"ABOUT", HandleInfo, 0, kAnyParams, kIgnored, kAfterNick, nullptr, kLongAnswer},
    {"OPER", HandleOper, 2, 2, k461, kAfterNick},
    {"KILL", HandleStaffKill, 1, kAnyParams, k461, kAfterNick, RoomPowersFilter},
    {"KILL", HandleKill, 0, kAnyParams, kIgnored, kAfterNick},
    {"WHISPER", HandleWhisper, 3, kAnyParams, k461, kAfterNick},
    {"JOIN", HandleJoin, 1, kAnyParams, k461, kAfterNick, nullptr, kFansOut},
    {"PONG", HandlePong, 1, kAnyParams, kIgnored, kBeforeNick},
    {"PING", HandlePing, 1, kAnyParams, k461, kAfterNick, IrcxExtension},
    {"NAMES", HandleNames, 0, kAnyParams, k461, kAfterNick, IrcxExtension, kQuery},
    {"WHO", HandleWho, 1, kAnyParams, k461, kAfterNick, IrcxExtension, kQuery},
    {"WHOIS", HandleWhois, 1, kAnyParams, k461, kAfterNick, IrcxExtension, kQuery},
    {"WHOWAS", HandleWhowas, 1, kAnyParams, k461, kAfterNick, IrcxExtension, kQuery},
    {"LIST", HandleList, 0, kAnyParams, k461, kAfterNick, IrcxExtension, kWholeTable},
    {"TOPIC", HandleRoomTopic, 1, kAnyParams, k461, kAfterNick, RoomPowersFilter, kFansOut},
    {"KICK", HandleKick, 2, kAnyParams, k461, kAfterNick, RoomPowersFilter, kFansOut},
    {"INVITE", HandleInvite, 2, kAnyParams, k461, kAfterNick, RoomPowersFilter, kQuery},
    {"PROP", HandleProp, 2, kAnyParams, k461, kAfterNick, RoomPowersFilter, kFansOut},
    {"LISTX", HandleListx, 0, kAnyParams, k461, kAfterNick, RoomPowersFilter, kWholeTable},
    {"ACCESS", HandleAccess, 1, kAnyParams, k461, kAfterNick, RoomPowersFilter, kQuery},
    {"MOTD", HandleMotd, 0, kAnyParams, k461, kAfterNick, IrcxExtension, kLongAnswer},
    {"LUSERS", HandleLusers, 0, kAnyParams, k461, kAfterNick, IrcxExtension, kQuery},
    {"ISON", HandleIson, 1, kAnyParams, k461, kAfterNick, IrcxExtension},
    {"AWAY", HandleAway, 0, kAnyParams, k461, kAfterNick, IrcxExtension},
    {"CREATE", HandleCreate, 3, kAnyParams, k461, kAfterNick, RegisteredIrcxExtension,
     kWholeTable},
};

// Before a client has a nickname only the rows marked for it pass; the
// rest is dropped with a debug line saying why. True when the line may pass.
bool PassesGate(Server& server, const ChatLine& line, const ChatCommand* row) {
  if (row != nullptr && row->beforeNick) return true;
  const ClientRecord& c = server.st.ChatClients[line.slot()];
  if (c.NickName == "*") {
    server.LogDebug("** Bad nick (*), ignoring command");
  } else if (c.NickName.empty()) {
    server.LogDebug("** Bad nick (null), ignoring command");
  } else if (c.WaitNick) {
    server.LogDebug("** waiting for /nick, ignoring command");
  } else {
    return true;
  }
  return false;
}

}  // namespace

int ChatServer::LineCost(std::string_view line) const { return LineCostIn(kCommands, line); }

ChatServer::ChatServer(Server& server) : server_(server) { server_.SetChatHandler(this); }

void ReleaseSlot(Server& server, ChatLine& line, const LeaveReason& reason) {
  server.ReleaseChatClient(line.slot(), reason);
  line.MarkReleased();
}

LineOutcome ChatServer::HandleChatLine(std::string text, int slot) {
  // Every slot of the table is served, also one above a limit lowered since
  // it connected: it can still QUIT.
  if (slot < 1 || slot >= static_cast<int>(server_.st.ChatClients.size())) {
    return LineOutcome::SlotKept;
  }
  ChatLine line(std::move(text), slot);
  const ChatCommand* row = FindCommandRow(kCommands, line.command(), [&](const ChatCommand& r) {
    return r.applies(server_, line);
  });
  if (!PassesGate(server_, line, row)) return LineOutcome::SlotKept;
  if (row == nullptr) {
    HandleUnknownCommand(server_, line);
  } else if (!row->ParamsFit(line.P())) {
    if (row->shortLine == k461) SendReply(server_, slot, NotEnoughParamsReply(row->name));
  } else {
    row->handler(server_, line);
  }
  return line.Released() ? LineOutcome::SlotReleased : LineOutcome::SlotKept;
}

}  // namespace tarvelon
