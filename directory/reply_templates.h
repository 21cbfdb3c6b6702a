#pragma once

#include <string>
#include <string_view>

namespace tarvelon {

class Server;

// Expands the $$NAME$$ placeholders of a reply template for one directory
// slot. May fill the slot's NickName ("nickname") and Ident.
std::string ExpandDirReply(Server& server, std::string_view reply, int slot);

// The same for a chat slot. May fill NickName ("*") and Ident, and raises
// PeakUsers through CountChatUsers.
std::string ExpandChatReply(Server& server, std::string_view reply, int slot);

}  // namespace tarvelon
