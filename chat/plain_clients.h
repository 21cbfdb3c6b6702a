#pragma once

// What a plain IRC client gets in place of the lines it has no use for: a
// client of the IRCX dialect that never said IRCX, MODE ISIRCX or IRCVERS
// (irssi, weechat, irc-framework with their defaults). Its client has no
// WHISPER command, does not read the MSN escapes of room texts, and files a
// numeric under the nickname it names. The strict_dialect setting turns all
// of it off.

#include <string>
#include <string_view>

namespace tarvelon {

class Server;

bool PlainIrcClient(const Server& server, int slot);

// A room's topic as the slot's client shows it: to a plain client the MSN
// escapes become the characters they stand for ("\b" a space, "\c" a comma,
// "\t" a space, "\\" a backslash); anything else stands as it is.
std::string RoomTextFor(const Server& server, int slot, std::string_view text);
std::string UnescapeRoomText(std::string_view text);

// The line a whisper in `room` reaches `targetSlot` with: the WHISPER line,
// or for a plain client a PRIVMSG to its own nickname with the room named
// before the text (inside an ACTION, after its word, so /me stays /me).
std::string WhisperLineFor(const Server& server, int targetSlot, const std::string& senderPrefix,
                           const std::string& room, const std::string& nick,
                           std::string_view text);

// The refusals of a JOIN. A plain client gets the nickname in 403 (the
// written line leaves it out) and the room it asked for in 405 (the written
// line names the room it is in), which its client files under the right
// window; the parameters are sent as they stand.
void SendNoSuchRoom(Server& server, int slot, const std::string& room);
void SendTooManyRooms(Server& server, int slot, const std::string& asked);

}  // namespace tarvelon
