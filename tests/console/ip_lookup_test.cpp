// The IP update engine against a fake web server on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include "core/asio.h"
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console/options_dialog.h"
#include "core/ip_lookup.h"
#include "tests/console/console_fixture.h"

namespace tarvelon::testing {

namespace {

using namespace std::chrono_literals;

// Accepts connections on 127.0.0.1 and answers each with its own script,
// run on a thread of its own: (connection index, socket).
class FakeWebServer {
 public:
  using Script = std::function<void(int index, int fd)>;
  explicit FakeWebServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (int index = 0;; ++index) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(ReadRequest(fd));
        }
        changed_.notify_all();
        workers_.emplace_back([this, index, fd] {
          script_(index, fd);
          ::close(fd);
        });
      }
    });
  }
  ~FakeWebServer() {
    Release();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Blocks a script until `count` connections have arrived or Release.
  void WaitForConnections(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return requests_.size() >= count || released_; });
  }
  void WaitForRelease() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return released_; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  static void Answer(int fd, const std::string& text) {
    (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }

 private:
  static std::string ReadRequest(int fd) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    return request;
  }

  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  bool released_ = false;
};

std::string Reply(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

ConsoleSetup LookupAt(uint16_t port, IpLookup::Resolver resolver = {}) {
  ConsoleSetup setup;
  setup.config = [port](EngineConfig& config) {
    config.ipLookup = true;
    config.ipLookupHost = "127.0.0.1";
    config.ipLookupPort = port;
  };
  setup.resolver = std::move(resolver);
  return setup;
}

std::string ServerIP(Console& console) {
  return console.Read<std::string>([](Engine& e) { return e.server().st.ServerIP; });
}

// The address box, on its page shown so that its own state is what counts.
QLineEdit* AddressBox(Console& console) {
  OptionsDialog* dialog = console.window->options();
  if (!dialog) return nullptr;
  dialog->ShowPage(3);
  return dialog->findChild<QLineEdit*>("txtIP");
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

class IpLookupTest : public QObject {
  Q_OBJECT

 private slots:
  void theRequestAndTheBody() {
    QCOMPARE(IpLookupRequest("example.test"),
             std::string("GET /global/ip.php HTTP/1.0\r\nAccept: */*\r\n"
                         "User-Agent: tarvelonServer/0.1.1 0.1.1.20031107[1732-6GMT]\r\n"
                         "Host: example.test\r\nConnection: Close\r\n\r\n"));
    struct Case {
      const char* read;
      bool found;
      const char* address;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n1.2.3.4\r\n", true, "1.2.3.4"},
        {"HTTP/1.0 200 OK\r\n\r\n1.2.\n3.4\r\n\r\ntrailer", true, "1.2.3.4"},
        {"HTTP/1.0 200 OK\r\nX: y\r\n\r\n", true, ""},
        {"HTTP/1.0 200 OK\r\nX: y\r\n", false, ""},
    };
    for (const Case& c : cases) {
      std::string address = "unchanged";
      QCOMPARE(ExtractIpLookupBody(c.read, address), c.found);
      if (c.found) QCOMPARE(address, std::string(c.address));
    }
  }

  void startUpRunsTwoLookupsAndOnlyTheSecondCounts() {
    // Every connection gets its own answer, a little later; the first lookup
    // is abandoned by the second (before or after it reached the server).
    FakeWebServer web([](int index, int fd) {
      std::this_thread::sleep_for(100ms);
      FakeWebServer::Answer(fd, Reply("192.0.2." + std::to_string(index + 1) + "\r\n"));
    });
    Console console(LookupAt(web.port()));
    QVERIFY(console.Start());
    QTRY_VERIFY(!ServerIP(console).empty());
    std::this_thread::sleep_for(300ms);
    console.Settle();
    const auto requests = web.requests();
    QVERIFY(requests.size() == 1 || requests.size() == 2);
    const std::string last = "192.0.2." + std::to_string(requests.size());
    QCOMPARE(ServerIP(console), last);
    QCOMPARE(requests.back(), IpLookupRequest("127.0.0.1"));
    QVERIFY(AddressBox(console));
    QCOMPARE(AddressBox(console)->text(), QString::fromStdString(last));
    QVERIFY(AddressBox(console)->isEnabled());
    QVERIFY(console.prompter.notices.isEmpty());
    std::string debug = console.dir.Read("debug.log");
    QCOMPARE(Count(debug, "*** IP Update Engine: HTTP/1.0 200 OK"), size_t(1));
    QCOMPARE(Count(debug, "*** Filtered out as: "), size_t(1));
    QVERIFY(debug.find("*** Filtered out as: " + last) != std::string::npos);
  }

  void theChangedMessageComesOnlyForALaterDifferentAnswer() {
    std::atomic<int> answer{0};
    const char* answers[] = {"198.51.100.1", "198.51.100.1", "198.51.100.1", "198.51.100.2"};
    FakeWebServer web([&](int, int fd) {
      FakeWebServer::Answer(fd, Reply(answers[std::min(answer++, 3)]));
    });
    Console console(LookupAt(web.port()));
    QVERIFY(console.Start());
    QTRY_COMPARE(ServerIP(console), std::string("198.51.100.1"));
    console.Settle();
    answer = 2;
    QVERIFY(console.prompter.notices.isEmpty());
    console.bridge->RefreshIP();  // the same answer again
    QTRY_COMPARE(answer.load(), 3);
    console.Settle();
    QVERIFY(console.prompter.notices.isEmpty());
    console.bridge->RefreshIP();
    QTRY_COMPARE(ServerIP(console), std::string("198.51.100.2"));
    console.Settle();
    QCOMPARE(console.prompter.notices,
             QStringList{"Your IP address has changed. You must restart tarvelonServer."});
  }

  void intranetModeWhileALookupRuns() {
    FakeWebServer* webPtr = nullptr;
    FakeWebServer web([&](int, int fd) {
      webPtr->WaitForRelease();
      FakeWebServer::Answer(fd, Reply("203.0.113.9"));
    });
    webPtr = &web;
    Console console(LookupAt(web.port()));
    QVERIFY(console.Start());
    web.WaitForConnections(1);
    console.Settle();
    QCOMPARE(AddressBox(console)->text(), QString("Downloading..."));
    QVERIFY(!AddressBox(console)->isEnabled());
    OptionsDialog* dialog = console.window->ShowOptions();
    dialog->ShowPage(3);
    dialog->findChild<QCheckBox*>("cIntranet")->click();
    const std::string machine = Server::MachineAddress();
    QTRY_COMPARE(ServerIP(console), machine);
    QTRY_COMPARE(AddressBox(console)->text(), QString::fromStdString(machine));
    QVERIFY(!AddressBox(console)->isEnabled());
    QVERIFY(!dialog->findChild<QPushButton*>("cmdRefresh")->isEnabled());
    web.Release();
    QTRY_VERIFY(console.dir.Read("debug.log").find(
                    "*** Will not refresh IP when in Intranet mode") != std::string::npos);
    console.Settle();
    QCOMPARE(ServerIP(console), machine);
    QCOMPARE(AddressBox(console)->text(), QString::fromStdString(machine));
  }

  void aBodyInASecondReadGivesAnEmptyAddress() {
    FakeWebServer web([](int, int fd) {
      FakeWebServer::Answer(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
      std::this_thread::sleep_for(300ms);
      FakeWebServer::Answer(fd, "192.0.2.55");
    });
    Console console(LookupAt(web.port()));
    QVERIFY(console.Start());
    QTRY_VERIFY(console.dir.Read("debug.log").find("*** Filtered out as: ") != std::string::npos);
    console.Settle();
    QCOMPARE(ServerIP(console), std::string());
    QCOMPARE(AddressBox(console)->text(), QString());
    QVERIFY(AddressBox(console)->isEnabled());
  }

  void hostNotFoundFallsBackToTheMachineAddress() {
    // The resolver is replaced: no name is ever sent to a name server.
    IpLookup::Resolver notFound = [](const std::string&, uint16_t, IpLookup::ResolveDone done) {
      done(asio::error::host_not_found, {});
    };
    Console console(LookupAt(1, notFound));
    QVERIFY(console.Start());
    const std::string machine = Server::MachineAddress();
    QTRY_COMPARE(ServerIP(console), machine);
    QTRY_COMPARE(AddressBox(console)->text(), QString::fromStdString(machine));
    QVERIFY(AddressBox(console)->isEnabled());
    QCOMPARE(IpLookupErrorNumber(asio::error::host_not_found), kHostNotFoundError);
  }

  void placeholderAndErrorTextsAreStoredAsAnEmptyAddress() {
    // A port nobody listens on: the lookup fails with "connection refused".
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    Console refused(LookupAt(ntohs(address.sin_port)));
    QVERIFY(refused.Start());
    QTRY_COMPARE(AddressBox(refused)->text(), QString("Error 10061"));
    QVERIFY(!AddressBox(refused)->isEnabled());
    refused.window->options()->Apply();
    refused.Settle();
    QCOMPARE(ServerIP(refused), std::string());

    FakeWebServer silent([](int, int) { std::this_thread::sleep_for(1s); });
    Console waiting(LookupAt(silent.port()));
    QVERIFY(waiting.Start());
    QCOMPARE(AddressBox(waiting)->text(), QString("Downloading..."));
    waiting.Read<int>([](Engine& e) {
      e.server().st.ServerIP = "192.0.2.1";
      return 0;
    });
    waiting.window->options()->Apply();
    waiting.Settle();
    QCOMPARE(ServerIP(waiting), std::string());
  }
};

}  // namespace tarvelon::testing

QTEST_MAIN(tarvelon::testing::IpLookupTest)
#include "ip_lookup_test.moc"
