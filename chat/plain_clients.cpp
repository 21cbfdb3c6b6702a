/*
 * Adapts room texts, whispers and JOIN refusals to clients that know only ordinary IRC.
 * PlainIrcClient makes the choice from the slot's record, and the other functions either reshape
 * the line or leave the usual form in place. The choice is made afresh on each call, so a client
 * that announces IRCX gets the usual forms from then on. HandleWhowas stands apart and answers
 * each client alike.
 */
#include "chat/plain_clients.h"

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/ircx_extension.h"
#include "chat/replies.h"
#include "core/server.h"

namespace tarvelon {

namespace {
// Two literals, because a hex escape takes every hex digit that follows: written as one, the A and
// C of ACTION would become part of the character's number.
constexpr std::string_view kAction = "\x01" "ACTION ";
}  // namespace

bool PlainIrcClient(const Server& server, int slot) {
  const ClientRecord& c = server.st.ChatClients[slot];
  return !server.extended().strictDialect && !c.AnnouncedIrcx &&
         (c.IRCVers == kIRCX || c.IRCVers == kUnknownDialect);
}

std::string UnescapeRoomText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The NUL stands for the end of the text and is no known escape, so a backslash at the very
    // end is kept.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] != '\\' || (next != 'b' && next != 'c' && next != 't' && next != '\\')) {
      out += text[i];
      continue;
    }
    out += next == 'c' ? ',' : next == '\\' ? '\\' : ' ';
    // Skips the second character of the pair, so it can't start an escape of its own: two
    // backslashes and a b give one backslash and a b, not a backslash and a space.
    ++i;
  }
  return out;
}

std::string RoomTextFor(const Server& server, int slot, std::string_view text) {
  return PlainIrcClient(server, slot) ? UnescapeRoomText(text) : std::string(text);
}

std::string WhisperLineFor(const Server& server, int targetSlot, const std::string& senderPrefix,
                           const std::string& room, const std::string& nick,
                           std::string_view text) {
  if (!PlainIrcClient(server, targetSlot)) {
    return senderPrefix + " WHISPER " + room + " " + nick + " :" + std::string(text) + "\r\n";
  }
  const std::string where = "(whisper in " + room + ") ";
  std::string body;
  if (text.starts_with(kAction)) {
    // The ACTION word has to stay at the very front, or the client would no longer recognise the
    // action.
    body = std::string(kAction) + where + std::string(text.substr(kAction.size()));
  } else {
    body = where + std::string(text);
  }
  return senderPrefix + " PRIVMSG " + server.st.ChatClients[targetSlot].NickName + " :" + body +
         "\r\n";
}

void SendNoSuchRoom(Server& server, int slot, const std::string& room) {
  if (PlainIrcClient(server, slot)) {
    SendNumeric(server, slot, numeric::kNoSuchRoom, room);
  } else {
    SendReply(server, slot, ":$$SERVER$$ 403 " + room + " :No such channel");
  }
}

void SendTooManyRooms(Server& server, int slot, const std::string& asked) {
  if (PlainIrcClient(server, slot)) {
    SendNumeric(server, slot, numeric::kTooManyRooms, asked);
  } else {
    SendReply(server, slot,
              ":$$SERVER$$ 405 $$NICKNAME$$ $$ROOM$$ :You have joined too many channels");
  }
}

void HandleWhowas(Server& server, ChatLine& line) {
  const std::string nick(line.Word(1));
  server.LogDebug("** WHOWAS of " + nick + ": nothing is kept");
  SendNumeric(server, line.slot(), numeric::kWasNoSuchNick, nick);
  // Sent after the 406 as well, since a client waits for this numeric to close its WHOWAS.
  SendNumeric(server, line.slot(), numeric::kEndOfWhowas, nick);
}

}  // namespace tarvelon
