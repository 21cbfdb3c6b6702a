#pragma once

#include <string>
#include <string_view>

namespace tarvelon {

class ChatLine;
class Server;

// The everyday IRC commands the IRCX dialect answers beyond its own set
// (CAP, PING, NAMES, WHO, ...), for plain IRC clients. The MSN dialects never
// see them, and the strict_dialect setting switches them all off.

// The line comes from a client of the IRCX dialect (or of none yet), and the
// dialect is not strict.
bool IrcxExtension(const Server& server, const ChatLine& line);
// The same for a registered IRCX client only.
bool RegisteredIrcxExtension(const Server& server, const ChatLine& line);
// MODE <own nickname> and nothing more, from a client IrcxExtension admits.
bool IsOwnUserModeQuery(const Server& server, const ChatLine& line);

// The 800 answer to IRCX (`enabled`, state 1) and MODE ISIRCX (state 0).
// Its option list names the room-power commands to a client IrcxExtension
// admits while the room powers are on; every other client gets the written
// line with "*".
std::string IrcxStateLine(const Server& server, const ChatLine& line, bool enabled);

// A numeric reply: its code and the fixed text that ends it ("" for none).
struct Numeric {
  std::string_view code;
  std::string_view text;
};

namespace numeric {
inline constexpr Numeric kUserModes{"221", ""};
inline constexpr Numeric kAway{"301", ""};
inline constexpr Numeric kIsOn{"303", ""};
inline constexpr Numeric kUnaway{"305", "You are no longer marked as being away"};
inline constexpr Numeric kNowAway{"306", "You have been marked as being away"};
inline constexpr Numeric kWhoisUser{"311", ""};
inline constexpr Numeric kWhoisServer{"312", ""};
inline constexpr Numeric kWhoisOperator{"313", "is an IRC operator"};
inline constexpr Numeric kEndOfWho{"315", "End of /WHO list."};
inline constexpr Numeric kWhoisIdle{"317", "seconds idle, signon time"};
inline constexpr Numeric kEndOfWhois{"318", "End of /WHOIS list."};
inline constexpr Numeric kWhoisRooms{"319", ""};
inline constexpr Numeric kListStart{"321", "Users  Name"};
inline constexpr Numeric kListEntry{"322", ""};
inline constexpr Numeric kListEnd{"323", "End of /LIST"};
inline constexpr Numeric kNoTopic{"331", "No topic is set"};
inline constexpr Numeric kTopic{"332", ""};
inline constexpr Numeric kTopicWhoTime{"333", ""};
inline constexpr Numeric kWhoEntry{"352", ""};
inline constexpr Numeric kEndOfNames{"366", "End of /NAMES list."};
inline constexpr Numeric kEndOfBans{"368", "End of Channel Ban List"};
inline constexpr Numeric kNoSuchNick{"401", "No such nick/channel"};
inline constexpr Numeric kNoSuchRoom{"403", "No such channel"};
inline constexpr Numeric kTooManyRooms{"405", "You have joined too many channels"};
inline constexpr Numeric kWasNoSuchNick{"406", "There was no such nickname"};
inline constexpr Numeric kEndOfWhowas{"369", "End of WHOWAS"};
inline constexpr Numeric kInviteOnlyRoom{"473", "Cannot join channel (+i)"};
inline constexpr Numeric kBadRoomKey{"475", "Cannot join channel (+k)"};
inline constexpr Numeric kInvalidCap{"410", "Invalid CAP command"};
}  // namespace numeric

// ":<server> <code> <nickname or *> <params>[ :<text>]" and CR LF to the
// slot. The parameters are sent as they stand (never expanded as a template).
void SendNumeric(Server& server, int slot, const Numeric& reply, std::string_view params);

// The name the server gives itself in replies.
const std::string& ServerName(const Server& server);
// The slot's nickname, or "*" while it has none.
std::string NickOrStar(const Server& server, int slot);

}  // namespace tarvelon
