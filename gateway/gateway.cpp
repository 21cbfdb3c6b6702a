/*
 * Opens the extra listening sockets and passes each accepted one to a session starter.
 * OpenListeners builds a fresh Hub from the settings, then makes one Listener per port; the accept
 * callbacks hold that Hub weakly, and a socket accepted after the Hub has gone is simply closed. A
 * Listener keeps one accept pending and arms the next from its handler. The Gateway registers as
 * the listener hook when constructed and clears the hook before it closes anything on destruction.
 */
#include "gateway/gateway.h"

#include <filesystem>

#include "core/config.h"
#include "core/server.h"
#include "gateway/sessions.h"

namespace tarvelon::gateway {

using asio::ip::tcp;

bool Listener::Open(const std::string& address, uint16_t port, std::string& error) {
  asio::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) {
    error = "\"" + address + "\" is not an address";
    return false;
  }
  tcp::endpoint endpoint(ip, port);
  tcp::acceptor acceptor(io_);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only while ec is clear, so the first failure is the one reported. The reuse
  // option has to be set before bind to have any effect.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  // Kept only once it listens: after a failure the local acceptor closes itself on return and
  // acceptor_ stays as it was.
  acceptor_.emplace(std::move(acceptor));
  Accept();
  return true;
}

void Listener::Close() {
  asio::error_code ignored;
  if (acceptor_) acceptor_->close(ignored);
  acceptor_.reset();
  // A cancelled wait ends with an error and does not accept again; one that had already expired
  // finds acceptor_ empty in Accept.
  retry_.cancel();
}

uint16_t Listener::Port() const {
  asio::error_code ec;
  if (!acceptor_) return 0;
  // Asked of the socket, so a listener opened on port 0 reports the port the system gave it.
  auto endpoint = acceptor_->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Listener::Accept() {
  if (!acceptor_) return;
  tcp::acceptor* acceptor = &*acceptor_;
  acceptor->async_accept(life_.Guard([this, acceptor](const asio::error_code& ec,
                                                      tcp::socket socket) {
    if (!acceptor_ || &*acceptor_ != acceptor || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a passing fault: the backlog waits a moment.
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait(life_.Guard([this](const asio::error_code& wait) {
        if (!wait) Accept();
      }));
      return;
    }
    start_(std::move(socket));
    Accept();
  }));
}

namespace {

// A relative file name in tarvelon.toml is taken from the data folder.
std::string InDataFolder(const std::string& folder, const std::string& file) {
  // An empty name stays empty instead of turning into the folder's own path. With folder
  // "/srv/data", "cert.pem" becomes "/srv/data/cert.pem".
  if (file.empty() || std::filesystem::path(file).is_absolute()) return file;
  return (std::filesystem::path(folder) / file).string();
}

}  // namespace

Gateway::Gateway(Server& server, std::string webFolder)
    : server_(server),
      webFolder_(webFolder.empty() ? ExecutableFolder() + "/web" : std::move(webFolder)) {
  if (server_.config().reverseLookup) hostNames_ = std::make_unique<HostNames>(server_.io());
  server_.connections().SetListenerHook(this);
}

Gateway::~Gateway() {
  server_.connections().SetListenerHook(nullptr);
  CloseListeners();
}

void Gateway::OpenListeners() {
  using Mode = EngineConfig::ExtraListeners;
  const Mode mode = server_.config().extraListeners;
  if (mode == Mode::Off) return;
  CloseListeners();
  const ExtendedSettings& settings = server_.extended();
  const bool anyFree = mode == Mode::AnyFreePort;
  const std::string folder = server_.config().dataFolder;

  hub_ = std::make_shared<Hub>(Hub{server_.io(), server_.connections(), webFolder_,
                                   settings.trustedProxies, settings.webOrigins, nullptr,
                                   hostNames_.get(), server_.ClientKeepalive()});
  if (!settings.tlsCertificate.empty() && !settings.tlsKey.empty()) {
    std::string problem;
    hub_->tls = LoadTlsContext(InDataFolder(folder, settings.tlsCertificate),
                               InDataFolder(folder, settings.tlsKey), problem);
    if (!hub_->tls) server_.LogAlert(problem);
  }
  std::weak_ptr<Hub> hub = hub_;
  auto open = [&](std::unique_ptr<Listener>& listener, const std::string& address, int port,
                  auto start, const std::string& what) {
    // The callback outlives this call, so it copies the weak hub and the starter and takes none of
    // the locals by reference.
    listener = std::make_unique<Listener>(server_.io(), [hub, start](tcp::socket socket) {
      if (auto live = hub.lock()) start(std::move(socket), live);
    });
    std::string error;
    const std::string bind = anyFree ? "127.0.0.1" : address;
    if (!listener->Open(bind, anyFree ? 0 : static_cast<uint16_t>(port), error)) {
      server_.LogAlert("The " + what + " cannot listen on " + bind + ":" + std::to_string(port) +
                       ": " + error);
      listener.reset();
    } else if (!anyFree) {
      server_.LogAlert("The " + what + " is open on " + bind + ":" + std::to_string(port));
    }
  };
  if (settings.webPort != 0) open(web_, settings.webBind, settings.webPort, StartWebSession, "web listener");
  // Without a usable certificate and key tls is null, and the web listener opens alone.
  if (hub_->tls) {
    open(tlsChat_, "0.0.0.0", settings.tlsChatPort, StartTlsChatSession, "TLS chat listener");
  }
}

void Gateway::CloseListeners() {
  web_.reset();
  tlsChat_.reset();
}

uint16_t Gateway::WebPort() const { return web_ ? web_->Port() : 0; }
uint16_t Gateway::TlsChatPort() const { return tlsChat_ ? tlsChat_->Port() : 0; }

}  // namespace tarvelon::gateway
