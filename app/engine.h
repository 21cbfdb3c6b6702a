#pragma once

#include "core/asio.h"

#include "chat/chat_server.h"
#include "core/server.h"
#include "directory/directory_server.h"
#include "gateway/gateway.h"
#include "services/services_link.h"

namespace tarvelon {

// The whole engine put together: the Server with its directory and chat
// interpreters and the Services link plugged in.
class Engine {
 public:
  Engine(asio::io_context& io, EngineConfig config, EngineObserver* observer = nullptr,
         Transport* transport = nullptr);

  Server& server() { return server_; }
  DirectoryServer& directory() { return directory_; }
  ChatServer& chat() { return chat_; }
  ServicesLink& services() { return services_; }
  gateway::Gateway& gateway() { return gateway_; }

  // The start-up of both programs: the settings, then Init.
  void Start();
  // Server::ResetTo, with an empty connected-clients list.
  void ResetTo(ServerState state) {
    server_.ResetTo(std::move(state));
    services_.ForgetClients();
  }

 private:
  Server server_;
  DirectoryServer directory_;
  ChatServer chat_;
  ServicesLink services_;
  gateway::Gateway gateway_;
};

}  // namespace tarvelon
