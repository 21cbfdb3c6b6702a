/*
 * Finds the public IPv4 address by an HTTP request and posts the outcome to the engine. Refresh
 * drops the running lookup, resolves the host name unless it is an address already, and passes the
 * address to Request; OnFinished then sorts the reply into an address, a close without a reply, or
 * a failure. The attempt_ counter guards the resolving step and reply_ the HTTP step, so an answer
 * that comes after Abandon is ignored. The state has no lock and belongs to the Qt thread.
 */
#include "console/ip_lookup.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "core/config.h"
#include "core/server.h"
#include "core/version.h"
#include "operations/ip_update.h"

namespace tarvelon {

namespace {

// Passes on the first IPv4 address and skips IPv6 ones. A failed lookup has an empty list and so
// ends in nullopt too. If context is destroyed first, done is not called.
void SystemResolve(const std::string& host, QObject* context, IpLookup::ResolveDone done) {
  QHostInfo::lookupHost(QString::fromStdString(host), context, [done](const QHostInfo& info) {
    for (const QHostAddress& address : info.addresses()) {
      if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        return done(address.toString().toStdString());
      }
    }
    done(std::nullopt);
  });
}

// The reply as the debug log shows it: status, headers, empty line, body.
std::string Trace(QNetworkReply& reply, int status, const QByteArray& body) {
  std::string text = std::to_string(status) + " " +
                     reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute)
                         .toByteArray()
                         .toStdString() +
                     "\r\n";
  for (const auto& [name, value] : reply.rawHeaderPairs()) {
    text += name.toStdString() + ": " + value.toStdString() + "\r\n";
  }
  return text + "\r\n" + body.toStdString();
}

// A failed connection as the number of the classic socket layer.
int SocketErrorNumber(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::HostNotFoundError: return kHostNotFoundError;
    case QNetworkReply::ConnectionRefusedError: return kConnectionRefusedError;
    case QNetworkReply::TimeoutError: return kTimedOutError;
    case QNetworkReply::RemoteHostClosedError: return 10054;
    case QNetworkReply::NetworkSessionFailedError: return 10050;
    // Other errors keep their Qt number on top of 10000: OperationCanceledError, which is 5,
    // becomes 10005.
    default: return 10000 + static_cast<int>(error);
  }
}

}  // namespace

IpLookup::IpLookup(const EngineConfig& config, ToEngine toEngine, Resolver resolver,
                   QObject* parent)
    : QObject(parent),
      enabled_(config.ipLookup),
      host_(config.ipLookupHost.empty() ? kDefaultIpLookupHost : config.ipLookupHost),
      port_(config.ipLookupPort),
      toEngine_(std::move(toEngine)),
      resolver_(std::move(resolver)),
      manager_(new QNetworkAccessManager(this)) {
  // Straight to the lookup host, as a direct connection always went.
  manager_->setProxy(QNetworkProxy::NoProxy);
  if (!resolver_) {
    resolver_ = [this](const std::string& host, ResolveDone done) {
      SystemResolve(host, this, std::move(done));
    };
  }
}

IpLookup::~IpLookup() { Abandon(); }

// Raising attempt_ disowns a resolver answer still to come, which cannot be cancelled here. The
// reply is detached before abort(), because abort() emits finished at once and would otherwise
// enter OnFinished; that is also why deleteLater is called here. Does no harm when nothing is
// running.
void IpLookup::Abandon() {
  ++attempt_;
  resolving_ = false;
  if (reply_) {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
}

void IpLookup::Refresh() {
  if (!enabled_) return;
  Abandon();
  toEngine_(ShowIpLookupRunning);
  // Taken after Abandon has raised the counter. If a first Refresh runs as attempt 1 and a second
  // as attempt 2, the first resolver answer still carries 1 and is dropped below.
  const unsigned attempt = attempt_;
  // Set before the resolver is called, since a resolver may answer before it returns.
  resolving_ = true;
  QHostAddress literal;
  if (literal.setAddress(QString::fromStdString(host_)) &&
      literal.protocol() == QAbstractSocket::IPv4Protocol) {
    resolving_ = false;
    return Request(host_);
  }
  resolver_(host_, [this, attempt](std::optional<std::string> address) {
    if (attempt != attempt_) return;
    resolving_ = false;
    if (!address) return Fail("", kHostNotFoundError);
    Request(*address);
  });
}

void IpLookup::Request(const std::string& address) {
  QUrl url;
  url.setScheme("http");
  // The URL carries the resolved address, so Qt looks up no name itself; the Host header set below
  // still tells the web server which host is meant.
  url.setHost(QString::fromStdString(address));
  url.setPort(port_);
  url.setPath("/global/ip.php");
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(kTimeoutMs);
  request.setRawHeader("Accept", "*/*");
  request.setRawHeader("User-Agent", QByteArray(kProductName) + "/" + SmallVersion + " " +
                                         VersionString);
  request.setRawHeader("Host", QByteArray::fromStdString(host_));
  request.setRawHeader("Connection", "Close");
  QNetworkReply* reply = manager_->get(request);
  reply_ = reply;
  connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
    // A body of 65536 bytes still passes, 65537 ends the lookup. Abandon keeps OnFinished from
    // reporting the same reply again, so the engine gets this one failure.
    if (reply != reply_ || received <= kMaxReplyBytes) return;
    Abandon();
    Fail("", kNotAnAddressError);
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] { OnFinished(reply); });
}

void IpLookup::OnFinished(QNetworkReply* reply) {
  reply->deleteLater();
  if (reply != reply_) return;
  reply_ = nullptr;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Without a status no HTTP response arrived, so the Qt error decides. With one, the status code
  // decides, even where Qt reports an error as well, as for a 404.
  if (!status.isValid()) {
    if (reply->error() == QNetworkReply::RemoteHostClosedError) {
      return toEngine_(ApplyIpLookupNoReply);  // closed without a reply
    }
    return Fail("", SocketErrorNumber(reply->error()));
  }
  const int code = status.toInt();
  const QByteArray body = reply->readAll();
  std::string trace = Trace(*reply, code, body);
  // Redirects are not followed: a 3xx is an answer other than 200 too.
  if (code != 200) return Fail(std::move(trace), code);
  std::optional<std::string> address = ParseIpLookupBody(body.toStdString());
  if (!address) return Fail(std::move(trace), kNotAnAddressError);
  toEngine_([trace = std::move(trace), address = std::move(*address)](Server& server) {
    ApplyIpLookupAddress(server, trace, address);
  });
}

void IpLookup::Fail(std::string trace, int number) {
  toEngine_([trace = std::move(trace), number](Server& server) {
    ApplyIpLookupFailure(server, trace, number);
  });
}

void IpLookup::SetIntranet(bool on) {
  // A lookup that runs on meets Intranet mode when its answer comes.
  toEngine_([on](Server& server) { SetIntranetMode(server, on); });
  if (!on) Refresh();
}

}  // namespace tarvelon
