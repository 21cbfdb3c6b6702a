#include "chat/chat_server.h"

namespace tarvelon {

ChatServer::ChatServer(Server& server) : server_(server) { server_.SetChatHandler(this); }

void ChatServer::HandleChatLine(std::string line, int slot) {
  (void)line;
  (void)slot;
}

}  // namespace tarvelon
