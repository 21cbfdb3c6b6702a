#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvelon {

class Server;

// A line worded for each dialect; each text is complete with its CR LF.
struct DialectTexts {
  std::string ircx;  // also for clients of unknown dialect
  std::string irc5;
  std::string irc7;
  std::string irc8;
};

// Room and user delivery. Room members are visited in ascending slot order;
// sends go through Server::SendToChatClient, which skips closed connections.
// Server::SendToRoom is the fifth operation (every member of a room).

// Every member of the room except `skipSlot`.
void SendToRoomExcept(Server& server, std::string_view text, std::string_view room, int skipSlot);
// Every member of the room, each in its own dialect.
void SendChannelProtocol(Server& server, const DialectTexts& texts, std::string_view room);
// The members of the room that hold the nickname, each in its own dialect.
void SendContextUserProtocol(Server& server, const DialectTexts& texts, std::string_view room,
                             std::string_view nick);
// Every chat slot that holds the nickname, in its own dialect.
void SendUserProtocol(Server& server, const DialectTexts& texts, std::string_view nick);

// The slots SendContextUserProtocol reaches, for callers that send it repeatedly.
std::vector<int> RoomSlotsWithNick(Server& server, std::string_view room, std::string_view nick);
// SendContextUserProtocol to slots found beforehand with RoomSlotsWithNick.
void SendContextUserProtocolTo(Server& server, const DialectTexts& texts,
                               const std::vector<int>& slots);

}  // namespace tarvelon
