/*
 * Picks out the clients that get the extra IRC answers and puts together the replies they are
 * sent. The checks rest on the dialect recorded in the sender's client slot, and
 * IsOwnUserModeQuery and IrcxStateLine build on IrcxExtension. SendNumeric puts the server name,
 * the code and the nickname or star before the caller's parameters and hands the finished line to
 * the server.
 */
#include "chat/ircx_extension.h"

#include "chat/chat_line.h"
#include "chat/member_status.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

bool IrcxExtension(const Server& server, const ChatLine& line) {
  const int32_t dialect = server.st.ChatClients[line.slot()].IRCVers;
  return !server.extended().strictDialect && (dialect == kIRCX || dialect == kUnknownDialect);
}

bool RegisteredIrcxExtension(const Server& server, const ChatLine& line) {
  return !server.extended().strictDialect && server.st.ChatClients[line.slot()].IRCVers == kIRCX;
}

bool IsOwnUserModeQuery(const Server& server, const ChatLine& line) {
  return IrcxExtension(server, line) && line.P() == 1 &&
         EqualsNoCase(line.Word(1), server.st.ChatClients[line.slot()].NickName);
}

std::string IrcxStateLine(const Server& server, const ChatLine& line, bool enabled) {
  // The option list is the server's own: it names the IRCX commands that
  // came with the room powers, so an IRCX client knows it may send them.
  const bool options = IrcxExtension(server, line) && RoomPowersOn(server);
  return std::string(":$$SERVER$$ 800 * ") + (enabled ? "1" : "0") +
         " 0 GateKeeper,NTLM,ANON 512 " + (options ? "ACCESS,PROP,LISTX" : "*");
}

const std::string& ServerName(const Server& server) { return server.st.Options.ShortChat; }

std::string NickOrStar(const Server& server, int slot) {
  const std::string& nick = server.st.ChatClients[slot].NickName;
  return nick.empty() ? "*" : nick;
}

void SendNumeric(Server& server, int slot, const Numeric& reply, std::string_view params) {
  std::string line =
      ":" + ServerName(server) + " " + std::string(reply.code) + " " + NickOrStar(server, slot);
  // Params and text each bring their own leading space, so an empty one leaves no gap. A numeric
  // whose last parameter varies, such as 301, has an empty text, and its caller writes the colon
  // into params.
  if (!params.empty()) line += " " + std::string(params);
  if (!reply.text.empty()) line += " :" + std::string(reply.text);
  server.SendToChatClient(line + "\r\n", slot);
}

}  // namespace tarvelon
