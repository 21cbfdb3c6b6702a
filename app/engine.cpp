/*
 * Wires the server, its interpreters and its ways in together, runs them over the asio network
 * unless a transport is passed in, and brings up a cluster node when the loaded settings name a
 * network.
 */
#include "app/engine.h"

#include "net/network.h"
#ifdef TARVELON_CLUSTER
#include "cluster/cluster_node.h"
#endif

namespace tarvelon {

Engine::Engine(asio::io_context& io, EngineConfig config, EngineObserver* observer,
               Transport* transport)
    : server_(io, std::move(config), observer, &mux_),
      mux_(io, server_),
      directory_(server_),
      chat_(server_),
      services_(server_),
      gateway_(server_, mux_) {
  if (!transport) {
    network_ = std::make_unique<Network>(io, mux_, server_.config());
    transport = network_.get();
    server_.BatchTrace();
    gateway_.ShareOutputWorkers(network_.get());
  }
  mux_.SetSockets(transport);
}

Engine::~Engine() {
  // The hooks are cleared first, so that server_ holds no pointer to the node while the node is
  // destroyed.
  server_.SetNetworkHooks(nullptr);
  node_.reset();
}

void Engine::Start() {
  server_.LoadOptions();
  server_.Init();
  if (server_.extended().network.empty()) return;
#ifdef TARVELON_CLUSTER
  node_ = std::make_unique<cluster::ClusterNode>(server_);
  server_.SetNetworkHooks(node_.get());
#else
  server_.LogAlert("tarvelon.toml names a network, but this build has no network support; the "
                   "server runs standalone.");
#endif
}

}  // namespace tarvelon
