#include "app/engine.h"

#include "net/network.h"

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
  }
  mux_.SetSockets(transport);
}

Engine::~Engine() = default;

void Engine::Start() {
  server_.LoadOptions();
  server_.Init();
}

}  // namespace tarvelon
