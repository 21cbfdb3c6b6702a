// CAP, PING, AWAY, MOTD and LUSERS for plain IRC clients (ircx_extension.h).

#include <string>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/ircx_extension.h"
#include "chat/welcome.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

// Callers pass only what follows the client's name, such as "LS :"; the server prefix and the
// closing CR LF are added here.
void SendCap(Server& server, int slot, std::string_view reply) {
  server.SendToChatClient(":" + ServerName(server) + " CAP " + NickOrStar(server, slot) + " " +
                              std::string(reply) + "\r\n",
                          slot);
}

}  // namespace

// No capability is offered: LS and LIST are empty, every REQ is refused,
// and registration never waits for END.
void HandleCap(Server& server, ChatLine& line) {
  const int slot = line.slot();
  // Upper case serves both the comparison and the echo, so "cap ls" is answered with "LS :".
  const std::string sub = ToUpper(line.Word(1));
  if (sub == "LS" || sub == "LIST") {
    server.LogDebug("** CAP " + sub + ": no capabilities offered");
    SendCap(server, slot, sub + " :");
  } else if (sub == "REQ") {
    server.LogDebug("** CAP REQ refused");
    SendCap(server, slot, "NAK :" + line.Rest(2));
  } else if (sub == "END") {
    server.LogDebug("** CAP END");
  } else {
    server.LogDebug("** CAP " + sub + ": no such subcommand");
    // The word goes back as the client typed it, not in the upper-case form used for matching.
    SendNumeric(server, slot, numeric::kInvalidCap, line.Word(1));
  }
}

void HandlePing(Server& server, ChatLine& line) {
  server.LogDebug("** PING answered");
  // The client's own text comes back last so it can pair the answer with its request: "PING abc"
  // yields "PONG", the server name, then ":abc".
  server.SendToChatClient(
      ":" + ServerName(server) + " PONG " + ServerName(server) + " :" + line.Rest(1) + "\r\n",
      line.slot());
}

void HandleAway(Server& server, ChatLine& line) {
  ClientRecord& c = server.st.ChatClients[line.slot()];
  // The stored text is also the away state: an empty one means present, so AWAY without text
  // clears it.
  c.AwayText = CutToLimit(line.Rest(1), server.extended().awayLength);
  if (c.AwayText.empty()) {
    server.LogDebug("** AWAY: back");
    SendNumeric(server, line.slot(), numeric::kUnaway, "");
  } else {
    server.LogDebug("** AWAY: away");
    SendNumeric(server, line.slot(), numeric::kNowAway, "");
  }
}

void HandleMotd(Server& server, ChatLine& line) {
  server.LogDebug("** MOTD requested");
  // motd.txt is read again on each request, so an edited file shows without a restart.
  SendMotdCommand(server, line.slot());
}

void HandleLusers(Server& server, ChatLine& line) {
  server.LogDebug("** LUSERS requested");
  // Counts cover the network when it has figures and the dialect is not strict, otherwise this
  // server alone.
  SendLusersCommand(server, line.slot());
}

}  // namespace tarvelon
