#include "directory/directory_server.h"

namespace tarvelon {

DirectoryServer::DirectoryServer(Server& server) : server_(server) {
  server_.SetDirectoryHandler(this);
}

void DirectoryServer::HandleDirectoryLine(std::string line, int slot) {
  (void)line;
  (void)slot;
}

}  // namespace tarvelon
