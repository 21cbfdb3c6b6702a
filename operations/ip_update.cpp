/*
 * Applies the outcome of a public address lookup to the server's stored address and the operator's
 * address box. Replies go through TraceReply, which logs them and stops further work in Intranet
 * mode. The flag passed to OnIpBox says whether the box is left open for editing.
 */
#include "operations/ip_update.h"

#include <arpa/inet.h>

#include "core/server.h"
#include "core/version.h"

namespace tarvelon {

namespace {

constexpr const char* kDownloading = "Downloading...";
constexpr std::string_view kSpace = " \t\r\n";

// Logs the reply; false in Intranet mode, where it changes nothing.
bool TraceReply(Server& server, const std::string& trace) {
  server.LogDebug("*** IP Update Engine: " + trace);
  if (!server.st.IntranetMode) return true;
  server.LogDebug("*** Will not refresh IP when in Intranet mode");
  return false;
}

}  // namespace

std::optional<std::string> ParseIpLookupBody(std::string_view body) {
  size_t first = body.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  size_t last = body.find_last_not_of(kSpace);
  std::string address(body.substr(first, last - first + 1));
  in_addr parsed{};
  // inet_pton takes exactly four decimal parts, nothing before or after.
  if (address.size() > 15 || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
    return std::nullopt;
  }
  return address;
}

void ShowIpLookupRunning(Server& server) { server.observer().OnIpBox(kDownloading, false); }

void ApplyIpLookupAddress(Server& server, const std::string& trace, const std::string& address) {
  if (!TraceReply(server, trace)) return;
  server.observer().OnIpBox(address, true);
  server.LogDebug("*** Filtered out as: " + address);
  // Compared before ServerIP is overwritten below. A first address, with none stored yet, raises
  // no message.
  if (!server.st.ServerIP.empty() && server.st.ServerIP != address) {
    server.observer().OnMessageBox("Your IP address has changed. You must restart " +
                                   std::string(kProductName) + ".");
  }
  server.st.ServerIP = address;
}

void ApplyIpLookupFailure(Server& server, const std::string& trace, int number) {
  // An empty trace means there was no reply to log, so TraceReply and its Intranet test are
  // skipped.
  if (!trace.empty() && !TraceReply(server, trace)) return;
  server.observer().OnIpBox("Error " + std::to_string(number), false);
  // The error text set just above is replaced at once by the machine's address, and the box opens
  // again.
  if (number == kHostNotFoundError) {
    server.st.ServerIP = Server::MachineAddress();
    server.observer().OnIpBox(server.st.ServerIP, true);
  }
}

void ApplyIpLookupNoReply(Server& server) {
  server.observer().OnIpBox(server.st.ServerIP, true);
}

void SetIntranetMode(Server& server, bool on) {
  server.st.IntranetMode = on;
  if (on) {
    server.st.ServerIP = Server::MachineAddress();
    server.observer().OnIpBox(server.st.ServerIP, false);
    return;
  }
  // Only the box is emptied; ServerIP keeps the machine's address until something else sets it.
  server.observer().OnIpBox("", true);
}

}  // namespace tarvelon
