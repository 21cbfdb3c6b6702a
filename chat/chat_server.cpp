#include "chat/chat_server.h"

#include <string_view>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "core/text.h"
#include "protocol/auth.h"

namespace tarvelon {

namespace {

void HandleAuthLine(Server& server, ChatLine& line) {
  HandleAuth(server, Side::Chat, line.text(), line.slot());
}

void HandleIrcVersLine(Server& server, ChatLine& line) {
  if (!HandleIrcVers(server, Side::Chat, line.text(), line.slot())) line.MarkReleased();
}

struct ChatCommand {
  std::string_view name;
  void (*handler)(Server&, ChatLine&);
};

// Matched in this order; the first match handles the line.
constexpr ChatCommand kCommands[] = {
    {"AUTH", HandleAuthLine}, {"IRCVERS", HandleIrcVersLine}, {"VERSION", HandleVersion},
    {"NOOP", HandleNoop},     {"NICK", HandleNick},           {"USER", HandleUser},
    {"IRCX", HandleIrcx},     {"USERHOST", HandleUserhost},   {"PRIVMSG", HandlePrivmsg},
    {"NOTICE", HandleNotice}, {"QUIT", HandleQuit},           {"PART", HandlePart},
    {"MODE", HandleMode},     {"MODES", HandleModes},         {"CREDITS", HandleCredits},
    {"INFO", HandleInfo},     {"ABOUT", HandleInfo},          {"OPER", HandleOper},
    {"KILL", HandleKill},     {"WHISPER", HandleWhisper},     {"JOIN", HandleJoin},
    {"PONG", HandlePong},
};

// Before a client has a nickname only the registration commands pass; the
// rest is dropped with a debug line saying why. True when the line may pass.
bool PassesGate(Server& server, const ChatLine& line) {
  if (IsRegistrationCommand(line.command())) return true;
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
  if (!PassesGate(server_, line)) return LineOutcome::SlotKept;
  auto handler = HandleUnknownCommand;
  for (const ChatCommand& command : kCommands) {
    if (line.command() == command.name) {
      handler = command.handler;
      break;
    }
  }
  handler(server_, line);
  return line.Released() ? LineOutcome::SlotReleased : LineOutcome::SlotKept;
}

}  // namespace tarvelon
