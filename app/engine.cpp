#include "app/engine.h"

namespace tarvelon {

Engine::Engine(asio::io_context& io, EngineConfig config, EngineObserver* observer,
               Transport* transport)
    : server_(io, std::move(config), observer, transport),
      directory_(server_),
      chat_(server_),
      services_(server_),
      gateway_(server_) {}

void Engine::Start() {
  server_.LoadOptions();
  server_.Init();
}

}  // namespace tarvelon
