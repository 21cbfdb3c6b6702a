#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/records.h"

namespace tarvelon {

// The longest ban or access mask a room keeps.
inline constexpr size_t kMaxMaskLength = 128;

class ChatLine;
class Server;

// Room modes under the room powers: the letters of RoomRecord::Modes (a
// limit, when "l" is set, follows them after a space, as room creation
// writes it), the MODE changes of owners and hosts, and what the modes
// refuse at JOIN and on a message.

std::string_view ModeLetters(const RoomRecord& room);
bool HasMode(const RoomRecord& room, char letter);
// The member limit of "l", 0 when none.
int MemberLimit(const RoomRecord& room);
// Sets or clears a letter of the room's modes; `limit` is the limit that
// follows the letters while "l" is set.
void SetModeLetter(RoomRecord& room, char letter, bool on, std::string_view limit = {});
// A key that a JOIN can give: JOIN's words split at a space, so a key with
// one would lock the room for good (MODE +k and PROP refuse it).
bool IsJoinableKey(std::string_view key);

// MODE <room> <changes> [parameters]: the rows of the room powers.
bool IsRoomModeChange(const Server& server, const ChatLine& line);
void HandleRoomMode(Server& server, ChatLine& line);

// A JOIN the room powers refuse (a ban, the member limit), answered with
// 474 or 471; the written refusals (key, "i") come first. Staff pass.
bool RefuseJoinByPowers(Server& server, int slot, int room, std::string_view name);
// The slot is invited to the room (INVITE); JOIN then passes "i".
bool IsInvited(const RoomRecord& room, const ClientRecord& c);
// Remembers an invitation (the oldest goes beyond a bound) and forgets one.
void AddInvite(RoomRecord& room, const ClientRecord& c);
void ForgetInvite(RoomRecord& room, const ClientRecord& c);

// A PRIVMSG or NOTICE to a room that "n" (non-members), "m" (members
// without voice) or a ban refuses: answered with 404 and true.
bool RefuseRoomMessage(Server& server, int slot, int room, std::string_view name);
// A WHISPER in a room with "w" from a member below host: 923 and true.
bool RefuseWhisper(Server& server, int slot, int room, std::string_view name);

}  // namespace tarvelon
