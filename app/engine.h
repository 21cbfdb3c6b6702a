#pragma once

#include "core/asio.h"

#include "chat/chat_server.h"
#include "core/server.h"
#include "directory/directory_server.h"
#include "net/gateway.h"
#include "net/transport_mux.h"
#include "services/services_link.h"

namespace tarvelon {

class Network;  // not included here: the console's Qt headers define "slots"

// The whole engine put together: the Server with its directory and chat
// interpreters and the Services link plugged in, and its ways in: the mux in
// front of the asio network (or of the transport given, in tests) and the
// gateway.
class Engine {
 public:
  Engine(asio::io_context& io, EngineConfig config, EngineObserver* observer = nullptr,
         Transport* transport = nullptr);
  ~Engine();

  Server& server() { return server_; }
  DirectoryServer& directory() { return directory_; }
  ChatServer& chat() { return chat_; }
  ServicesLink& services() { return services_; }
  gateway::Gateway& gateway() { return gateway_; }
  // Where connections that are not the network's sockets take their slots.
  TransportMux& connections() { return mux_; }

  // The start-up of both programs: the settings, then Init.
  void Start();
  // Server::ResetTo, with an empty connected-clients list.
  void ResetTo(ServerState state) {
    server_.ResetTo(std::move(state));
    services_.ForgetClients();
  }

 private:
  Server server_;  // talks to mux_, made just after it
  TransportMux mux_;
  std::unique_ptr<Network> network_;  // none when a transport was given
  DirectoryServer directory_;
  ChatServer chat_;
  ServicesLink services_;
  gateway::Gateway gateway_;
  // The node of a network, when tarvelon.toml names one (and the build has it).
  std::unique_ptr<NetworkHooks> node_;
};

}  // namespace tarvelon
