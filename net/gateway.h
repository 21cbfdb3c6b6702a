#pragma once

// The ways into the engine besides its two plain TCP ports: the web page and
// its WebSocket connections on the web port (plain and TLS on the same
// port), and the TLS chat port. Every connection made here takes a
// directory or chat slot through the engine's own routing (TransportMux),
// so limits, refusal lines, traces and dialects are those of TCP.

#include <memory>
#include <string>

#include "core/asio.h"
#include "net/host_names.h"
#include "core/hooks.h"
#include "net/transport_mux.h"

namespace tarvelon {
class Network;
class Server;
}

namespace tarvelon::gateway {

struct Hub;
class Listener;

class Gateway : public ListenerHook, public SettingsReloadListener {
 public:
  // `webFolder`: the page's files; by default web/ beside the programs.
  Gateway(Server& server, TransportMux& mux, std::string webFolder = "");
  ~Gateway() override;
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Opened after the chat listener, closed with it (tarvelon.toml is read
  // at each opening).
  bool OpenListeners(std::string& problem) override;
  void CloseListeners() override;
  // tarvelon.toml read again: the certificate, proxies, origins and times
  // for the connections that come next.
  void OnSettingsReloaded() override;

  // The ports listened on; 0 when that listener is not open.
  uint16_t WebPort() const;
  uint16_t TlsChatPort() const;
  // Big passes of WebSocket and TLS output are written by the network's
  // output workers, as its own sockets' are.
  void ShareOutputWorkers(Network* network);

 private:
  std::string RefreshHub();  // "" or the alert of a certificate that cannot be used

  Server& server_;
  TransportMux& mux_;
  std::string webFolder_;
  std::unique_ptr<HostNames> hostNames_;  // when reverse lookups are on
  std::shared_ptr<Hub> hub_;
  std::unique_ptr<Listener> web_;
  std::unique_ptr<Listener> tlsChat_;
  // Their IPv6 twins ([::], IPv6 only) while bind_ipv6 is on.
  std::unique_ptr<Listener> web6_;
  std::unique_ptr<Listener> tlsChat6_;
};

}  // namespace tarvelon::gateway
