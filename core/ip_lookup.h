#pragma once

#include "core/asio.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon {

class Server;

// The web service asked for the public address when EngineConfig leaves the
// host empty. icanhazip.com answers a plain HTTP request for any path with
// the caller's address as the whole body (one line), which is all the
// engine needs; the Host header names the same host.
inline constexpr const char* kDefaultIpLookupHost = "icanhazip.com";

// The socket error number for a host name that resolves to no address, as
// the operator knows it from the address box.
inline constexpr int kHostNotFoundError = 11004;

// The request sent to the lookup host, CR LF after each line and an empty
// line at the end.
std::string IpLookupRequest(std::string_view hostHeader);

// The address in the first read of the reply: the part after the first empty
// line and before a second one, with every CR and LF removed. False when the
// read holds no empty line at all.
bool ExtractIpLookupBody(std::string_view firstRead, std::string& address);

// The socket error number shown as "Error " + number: the numbers of the
// classic socket layer for the common failures.
int IpLookupErrorNumber(const asio::error_code& ec);

// The IP update engine: asks a web server which address the request came
// from and keeps ServerIP and the options dialog's address box up to date.
// One lookup at a time: every Refresh abandons the one before, whose answer
// then never counts. Runs on the engine thread; reports through the
// server's observer (OnIpBox, OnMessageBox) and the debug log.
class IpLookup {
 public:
  using Endpoints = std::vector<asio::ip::tcp::endpoint>;
  using ResolveDone = std::function<void(const asio::error_code&, Endpoints)>;
  // Turns the host name into addresses. The default asks the system
  // resolver; tests replace it so that no name is ever looked up.
  using Resolver = std::function<void(const std::string& host, uint16_t port, ResolveDone)>;

  explicit IpLookup(Server& server);
  ~IpLookup();
  IpLookup(const IpLookup&) = delete;
  IpLookup& operator=(const IpLookup&) = delete;

  void SetResolver(Resolver resolver) { resolver_ = std::move(resolver); }

  // RefreshIP: abandons a running lookup and starts a new one. Does nothing
  // when EngineConfig.ipLookup is off.
  void Refresh();
  // Closes the socket: the answer of a running lookup never arrives.
  void Abandon();
  // The Intranet check box: on uses the machine's address at once, off
  // unlocks the box and looks the address up again.
  void SetIntranet(bool on);

  bool Running() const { return attempt_ != nullptr; }

 private:
  struct Attempt;

  void Connect(const std::shared_ptr<Attempt>& attempt, Endpoints endpoints);
  void ReadFirst(const std::shared_ptr<Attempt>& attempt);
  void OnFirstRead(std::string_view text);
  void OnError(const asio::error_code& ec);
  bool Current(const std::shared_ptr<Attempt>& attempt) const { return attempt == attempt_; }

  Server& server_;
  std::string host_;
  uint16_t port_;
  Resolver resolver_;
  std::shared_ptr<Attempt> attempt_;
};

}  // namespace tarvelon
