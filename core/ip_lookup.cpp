/*
 * Asks a web host for this server's public address and reports the progress and result to the
 * observer's IP box. Refresh resolves the host, then Connect, ReadFirst and OnFirstRead follow one
 * another as asynchronous steps, with OnError as the exit for failures. One attempt is current at
 * a time, and each handler asks Current first, because handlers of an abandoned attempt still run.
 * The outcome ends up in the server's ServerIP, which intranet mode sets to the machine's own
 * address instead.
 */
#include "core/ip_lookup.h"

#include "core/asio.h"
#include <array>
#include <cerrno>

#include "core/server.h"
#include "core/version.h"

namespace tarvelon {

namespace {

constexpr std::string_view kEmptyLine = "\r\n\r\n";
constexpr const char* kDownloading = "Downloading...";

}  // namespace

std::string IpLookupRequest(std::string_view hostHeader) {
  std::string request = "GET /global/ip.php HTTP/1.0\r\n";
  request += "Accept: */*\r\n";
  request += std::string("User-Agent: ") + kProductName + "/" + SmallVersion + " " +
             VersionString + "\r\n";
  request += "Host: " + std::string(hostHeader) + "\r\n";
  request += "Connection: Close\r\n";
  request += "\r\n";
  return request;
}

// The body runs from the first empty line to the next one, or to the end of the read, and its line
// breaks are dropped: a body of "ab\r\ncd" gives "abcd". Without an empty line the result is false
// and `address` stays untouched; an empty body still counts as found.
bool ExtractIpLookupBody(std::string_view firstRead, std::string& address) {
  size_t start = firstRead.find(kEmptyLine);
  if (start == std::string_view::npos) return false;
  start += kEmptyLine.size();
  size_t end = firstRead.find(kEmptyLine, start);
  std::string_view body = firstRead.substr(start, end == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : end - start);
  address.clear();
  for (char c : body) {
    if (c != '\r' && c != '\n') address += c;
  }
  return true;
}

int IpLookupErrorNumber(const asio::error_code& ec) {
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
      ec == asio::error::no_data || ec == asio::error::no_recovery) {
    return kHostNotFoundError;
  }
  struct Known {
    int errnoValue;
    int number;
  };
  static constexpr Known kKnown[] = {
      {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},    {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},  {ECONNRESET, 10054},   {ECONNABORTED, 10053},
      {ENETDOWN, 10050},     {EADDRNOTAVAIL, 10049},
  };
  // Error values mean something only within their category, so the errno table is consulted for
  // system errors alone. ECONNREFUSED becomes 10061; a value not in the table is returned
  // unchanged.
  if (ec.category() == asio::error::get_system_category()) {
    for (const Known& known : kKnown) {
      if (ec.value() == known.errnoValue) return known.number;
    }
  }
  return ec.value();
}

// Asio does not copy the request or the read buffer, so both must outlive the operations using
// them. The handlers' shared pointers keep the attempt alive until the last one has run, even
// after Abandon has let go of it.
struct IpLookup::Attempt {
  explicit Attempt(asio::io_context& io) : socket(io), resolver(io) {}
  asio::ip::tcp::socket socket;
  asio::ip::tcp::resolver resolver;
  std::string request;
  std::array<char, 16384> buffer{};
};

IpLookup::IpLookup(Server& server)
    : server_(server),
      host_(server.config().ipLookupHost.empty() ? kDefaultIpLookupHost
                                                 : server.config().ipLookupHost),
      port_(server.config().ipLookupPort) {}

IpLookup::~IpLookup() { Abandon(); }

void IpLookup::Abandon() {
  if (!attempt_) return;
  asio::error_code ignored;
  attempt_->resolver.cancel();
  attempt_->socket.close(ignored);
  attempt_.reset();
}

void IpLookup::Refresh() {
  if (!server_.config().ipLookup) return;
  Abandon();
  server_.observer().OnIpBox(kDownloading, false);
  auto attempt = std::make_shared<Attempt>(server_.io());
  attempt->request = IpLookupRequest(host_);
  // Set before the lookup starts, so that an answer delivered from within the resolver_ call
  // already finds this attempt in place.
  attempt_ = attempt;
  auto resolved = [this, attempt](const asio::error_code& ec, Endpoints endpoints) {
    if (!Current(attempt)) return;
    if (ec) return OnError(ec);
    Connect(attempt, std::move(endpoints));
  };
  if (resolver_) {
    resolver_(host_, port_, resolved);
    return;
  }
  attempt->resolver.async_resolve(
      asio::ip::tcp::v4(), host_, std::to_string(port_),
      [resolved](const asio::error_code& ec, asio::ip::tcp::resolver::results_type results) {
        Endpoints endpoints;
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        resolved(ec, std::move(endpoints));
      });
}

void IpLookup::Connect(const std::shared_ptr<Attempt>& attempt, Endpoints endpoints) {
  // A lookup that succeeds with no endpoints is treated as an unknown host, which makes OnError
  // fall back to the machine's address.
  if (endpoints.empty()) return OnError(asio::error::host_not_found);
  asio::async_connect(
      attempt->socket, endpoints,
      [this, attempt](const asio::error_code& ec, const asio::ip::tcp::endpoint&) {
        if (!Current(attempt)) return;
        if (ec) return OnError(ec);
        asio::async_write(attempt->socket, asio::buffer(attempt->request),
                          [this, attempt](const asio::error_code& writeError, size_t) {
                            if (!Current(attempt)) return;
                            if (writeError) return OnError(writeError);
                          });
        // Reading starts without waiting for the write to finish. Whichever fails or completes the
        // attempt first abandons it, and the other handler then finds it no longer current.
        ReadFirst(attempt);
      });
}

void IpLookup::ReadFirst(const std::shared_ptr<Attempt>& attempt) {
  attempt->socket.async_read_some(
      asio::buffer(attempt->buffer), [this, attempt](const asio::error_code& ec, size_t n) {
        if (!Current(attempt)) return;
        // Bytes are looked at before the error, so data that arrived is used whatever `ec` says.
        // Only an end of stream without data reaches the lines below.
        if (n > 0) return OnFirstRead(std::string_view(attempt->buffer.data(), n));
        if (ec && ec != asio::error::eof) return OnError(ec);
        // Closed without a reply: the box goes back to the address in use.
        Abandon();
        server_.observer().OnIpBox(server_.st.ServerIP, true);
      });
}

void IpLookup::OnFirstRead(std::string_view text) {
  // Only the first read counts: the socket is closed whatever it held.
  std::string read(text);
  // `text` points into the attempt's buffer, so the copy has to be made before the attempt is
  // given up.
  Abandon();
  server_.LogDebug("*** IP Update Engine: " + read);
  // A lookup may still be running when intranet mode is switched on; its reply is logged but must
  // not replace the machine's address.
  if (server_.st.IntranetMode) {
    server_.LogDebug("*** Will not refresh IP when in Intranet mode");
    return;
  }
  std::string address;
  if (!ExtractIpLookupBody(read, address)) {
    server_.observer().OnIpBox(server_.st.ServerIP, true);
    return;
  }
  server_.observer().OnIpBox(address, true);
  server_.LogDebug("*** Filtered out as: " + address);
  // The restart message needs a known earlier address that differs, so the first address found is
  // stored silently. The comparison has to come before the assignment below.
  if (!server_.st.ServerIP.empty() && server_.st.ServerIP != address) {
    server_.observer().OnMessageBox("Your IP address has changed. You must restart " +
                                    std::string(kProductName) + ".");
  }
  server_.st.ServerIP = address;
}

void IpLookup::OnError(const asio::error_code& ec) {
  Abandon();
  int number = IpLookupErrorNumber(ec);
  server_.observer().OnIpBox("Error " + std::to_string(number), false);
  // Only an unknown host replaces the error text with the machine's address. After other errors
  // the box keeps showing the number and ServerIP stays as it was.
  if (number == kHostNotFoundError) {
    server_.st.ServerIP = Server::MachineAddress();
    server_.observer().OnIpBox(server_.st.ServerIP, true);
  }
}

void IpLookup::SetIntranet(bool on) {
  if (on) {
    server_.st.IntranetMode = true;
    server_.st.ServerIP = Server::MachineAddress();
    server_.observer().OnIpBox(server_.st.ServerIP, false);
    return;
  }
  // Cleared before Refresh, since OnFirstRead discards the reply while the flag is set. ServerIP
  // keeps the machine's address until a lookup changes it.
  server_.st.IntranetMode = false;
  server_.observer().OnIpBox("", true);
  Refresh();
}

}  // namespace tarvelon
