#pragma once

// The branches of HandleChatLine, one per command, grouped by the file that
// holds them. Each gets the server and the line of the sending slot.

namespace tarvelon {

class ChatLine;
class Server;
struct LeaveReason;

// Releases the line's slot (Server::ReleaseChatClient) and marks the line, so
// that the rest of the client's arrival is dropped.
void ReleaseSlot(Server& server, ChatLine& line, const LeaveReason& reason);

// registration.cpp
void HandleNoop(Server& server, ChatLine& line);
void HandleNick(Server& server, ChatLine& line);
void HandleUser(Server& server, ChatLine& line);
void HandleIrcx(Server& server, ChatLine& line);
void HandlePong(Server& server, ChatLine& line);
void HandleQuit(Server& server, ChatLine& line);

// rooms.cpp
void HandleJoin(Server& server, ChatLine& line);
void HandlePart(Server& server, ChatLine& line);
void HandleCreate(Server& server, ChatLine& line);

// messaging.cpp
void HandlePrivmsg(Server& server, ChatLine& line);
void HandleNotice(Server& server, ChatLine& line);
void HandleWhisper(Server& server, ChatLine& line);

// info_commands.cpp
void HandleVersion(Server& server, ChatLine& line);
void HandleUserhost(Server& server, ChatLine& line);
void HandleMode(Server& server, ChatLine& line);
void HandleModes(Server& server, ChatLine& line);
void HandleInfo(Server& server, ChatLine& line);
void HandleCredits(Server& server, ChatLine& line);
void HandleOper(Server& server, ChatLine& line);
void HandleKill(Server& server, ChatLine& line);
void HandleUnknownCommand(Server& server, ChatLine& line);

// session_commands.cpp (plain IRC clients, ircx_extension.h)
void HandleCap(Server& server, ChatLine& line);
void HandlePing(Server& server, ChatLine& line);
void HandleAway(Server& server, ChatLine& line);
void HandleMotd(Server& server, ChatLine& line);
void HandleLusers(Server& server, ChatLine& line);

// query_commands.cpp (plain IRC clients, ircx_extension.h)
void HandleNames(Server& server, ChatLine& line);
void HandleWho(Server& server, ChatLine& line);
void HandleWhois(Server& server, ChatLine& line);
void HandleList(Server& server, ChatLine& line);
void HandleIson(Server& server, ChatLine& line);
void HandleOwnUserMode(Server& server, ChatLine& line);

// The room powers (member_status.h): room_modes.cpp, room_topic.cpp,
// kick_invite.cpp, staff_kill.cpp, room_props.cpp, listx.cpp, room_access.cpp.
void HandleRoomMode(Server& server, ChatLine& line);
void HandleRoomTopic(Server& server, ChatLine& line);
void HandleKick(Server& server, ChatLine& line);
void HandleInvite(Server& server, ChatLine& line);
void HandleStaffKill(Server& server, ChatLine& line);
void HandleProp(Server& server, ChatLine& line);
void HandleListx(Server& server, ChatLine& line);
void HandleAccess(Server& server, ChatLine& line);

// plain_clients.cpp: WHOWAS <nick>; nothing is kept of clients that left,
// so 406 and 369 (irssi sends it after a WHOIS of a missing nickname).
void HandleWhowas(Server& server, ChatLine& line);

}  // namespace tarvelon
