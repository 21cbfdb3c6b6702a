#pragma once

namespace tarvelon {

class DirRequest;

// The directory's command handlers, one per command of the table.

// Registration (registration.cpp).
void DirNoop(DirRequest& r);
void DirNick(DirRequest& r);
void DirUser(DirRequest& r);
void DirPong(DirRequest& r);
void DirIrcx(DirRequest& r);
void DirJoin(DirRequest& r);
void DirQuit(DirRequest& r);
void DirUnknown(DirRequest& r);

// Authentication (auth.cpp, shared with the chat server).
void DirAuth(DirRequest& r);
void DirIrcVers(DirRequest& r);

// Rooms and categories (rooms.cpp).
void FindRoomServer(DirRequest& r);
void CreateRoomIrcx(DirRequest& r);
void CreateRoomMsn(DirRequest& r);
void ListCategories(DirRequest& r);

// The same on a network of servers (network_rooms.cpp).
struct NetworkRoomRequest;
void FindRoomOnNetwork(DirRequest& r);
void CreateRoomOnNetwork(DirRequest& r, NetworkRoomRequest request, bool msnSyntax);

// The room list of a category, an extension (room_list.cpp).
bool ListsRooms(DirRequest& r);
void ListRooms(DirRequest& r);

// Information commands (info_commands.cpp).
void DirVersion(DirRequest& r);
void DirUserHost(DirRequest& r);
void DirCommands(DirRequest& r);
void DirMode(DirRequest& r);
void DirInfo(DirRequest& r);
void SendDirCredits(DirRequest& r);
void SendDirAbout(DirRequest& r);
void DirOper(DirRequest& r);

}  // namespace tarvelon
