#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace tarvelon {

class Server;
struct EngineConfig;

// The IP update engine's lookup: asks a web server which address the request
// came from, over Qt's HTTP client (status, Content-Length and chunked
// bodies handled there; redirects refused). Runs on the Qt thread; what an
// answer does to the server (operations/ip_update.h) is posted to the engine
// thread through `toEngine`, in order. One lookup at a time: every Refresh
// abandons the one before, whose answer then never counts.
class IpLookup : public QObject {
  Q_OBJECT

 public:
  // The lookup host's IPv4 address, or nullopt when the name resolves to
  // none. The default asks the system resolver (an address needs no
  // lookup); tests replace it so that no name is ever looked up.
  using ResolveDone = std::function<void(std::optional<std::string> address)>;
  using Resolver = std::function<void(const std::string& host, ResolveDone done)>;
  using ToEngine = std::function<void(std::function<void(Server&)>)>;

  // A reply body larger than this is no address: the lookup fails.
  static constexpr qint64 kMaxReplyBytes = 65536;
  static constexpr int kTimeoutMs = 30000;

  IpLookup(const EngineConfig& config, ToEngine toEngine, Resolver resolver = {},
           QObject* parent = nullptr);
  ~IpLookup() override;

  // RefreshIP: abandons a running lookup and starts a new one. Does nothing
  // when EngineConfig.ipLookup is off.
  void Refresh();
  // The answer of a running lookup never arrives.
  void Abandon();
  // The Intranet check box: on uses the machine's address at once; off
  // unlocks the box and looks the address up again.
  void SetIntranet(bool on);

  bool Running() const { return reply_ != nullptr || resolving_; }

 private:
  void Request(const std::string& address);
  void OnFinished(QNetworkReply* reply);
  void Fail(std::string trace, int number);

  bool enabled_;
  std::string host_;
  uint16_t port_;
  ToEngine toEngine_;
  Resolver resolver_;
  QNetworkAccessManager* manager_;
  QNetworkReply* reply_ = nullptr;  // the running request; the manager owns it
  bool resolving_ = false;
  unsigned attempt_ = 0;  // the Refresh whose answers count
};

}  // namespace tarvelon
