// The IP update engine against a fake web server on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console/options_dialog.h"
#include "console/ip_lookup.h"
#include "operations/ip_update.h"
#include "tests/console/console_fixture.h"

namespace tarvelon::testing {

namespace {

using namespace std::chrono_literals;

// Accepts connections on 127.0.0.1 and answers each with its own script,
// run on a thread of its own: (connection index, socket).
class FakeWebServer {
 public:
  using Script = std::function<void(int index, int fd)>;
  // The port in the address stays 0, so the kernel picks a free one. The socket already listens
  // when the constructor returns, so a client may connect to port() at once, even before the
  // acceptor thread runs.
  explicit FakeWebServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    // The address still holds port 0 after the bind; getsockname fills in the port the kernel
    // chose.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // One thread accepts and reads the requests one after another; only the answers run in
    // parallel. A connection's index is therefore its place in requests_, counted from 0.
    acceptor_ = std::thread([this] {
      for (int index = 0;; ++index) {
        int fd = ::accept(listener_, nullptr, nullptr);
        // Accept fails once the destructor has shut the listener down, which is how this endless
        // loop ends.
        if (fd < 0) return;
        {
          std::lock_guard lock(mutex_);
          // The request is recorded before its script starts, so a script or test that sees N
          // requests knows that N headers were read or cut short.
          requests_.push_back(ReadRequest(fd));
        }
        changed_.notify_all();
        // No lock is needed for workers_: this thread alone adds to it, and the destructor reads
        // it only after joining this thread. The socket is closed when the script returns, which
        // also ends a reply that gives no length.
        workers_.emplace_back([this, index, fd] {
          script_(index, fd);
          ::close(fd);
        });
      }
    });
  }
  // The order matters. Release comes first so that scripts waiting for it can finish, then the
  // shutdown wakes the blocked accept, and then the threads are joined. Without these steps a join
  // could wait for as long as a script or the accept does.
  ~FakeWebServer() {
    Release();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // The acceptor goes before the workers because it may still be adding one, which would upset
    // the loop over workers_.
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
  }
  uint16_t port() const { return port_; }
  // Returns a copy taken under the lock, since the acceptor may add a request while the caller
  // looks through the result.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Blocks a script until `count` connections have arrived or Release.
  void WaitForConnections(size_t count) {
    std::unique_lock lock(mutex_);
    // The wait gives up after 5 seconds without telling the caller, so a test must check for
    // itself what it waited for.
    changed_.wait_for(lock, 5s, [&] { return requests_.size() >= count || released_; });
  }
  // Returns at once if Release has already been called, and after 5 seconds in any case, so a
  // failed test can't hang on its script.
  void WaitForRelease() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return released_; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      // Set under the lock, so that a waiter between its check and its sleep can't miss the
      // wake-up. It is never set back: later waits pass straight through.
      released_ = true;
    }
    changed_.notify_all();
  }

  // A lookup that was given up may have closed its end already. MSG_NOSIGNAL turns that into a
  // plain error, which is ignored here, where a SIGPIPE would end the whole test program.
  static void Answer(int fd, const std::string& text) {
    (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }

 private:
  // Reads up to the blank line that ends the headers, which is the whole of a GET without a body.
  // If the client closes early or the read fails, what came so far is returned.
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
  // Guarded by mutex_, as requests_ is; changed_ is notified after a change to either.
  bool released_ = false;
};

// There is no Content-Length on purpose of the format: in HTTP/1.0 the body then runs until the
// connection closes, which the worker does once the script is done.
std::string Reply(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

ConsoleSetup LookupAt(uint16_t port, IpLookup::Resolver resolver = {},
                      std::string host = "127.0.0.1") {
  ConsoleSetup setup;
  // Port and host are captured by value because the function runs later, in Console's constructor,
  // when this call's parameters are gone.
  setup.config = [port, host](EngineConfig& config) {
    config.ipLookup = true;
    config.ipLookupHost = host;
    config.ipLookupPort = port;
  };
  setup.resolver = std::move(resolver);
  return setup;
}

// Read on the engine thread, which owns the value. An empty string can also mean that the engine
// gave no answer within Read's 5 seconds.
std::string ServerIP(Console& console) {
  return console.Read<std::string>([](Engine& e) { return e.server().st.ServerIP; });
}

// The address box, on its page shown so that its own state is what counts.
QLineEdit* AddressBox(Console& console) {
  OptionsDialog* dialog = console.window->options();
  // Null while the window has no options dialog, so a test checks the pointer before its first use
  // or has waited for the start.
  if (!dialog) return nullptr;
  dialog->ShowPage(3);
  return dialog->findChild<QLineEdit*>("txtIP");
}

// The request as the web server got it: a GET of the one path, with the
// product in User-Agent and the lookup host in Host.
bool IsTheLookupRequest(const std::string& request, const std::string& host) {
  return request.starts_with("GET /global/ip.php HTTP/1.") &&
         request.find("\r\nAccept: */*\r\n") != std::string::npos &&
         request.find("\r\nUser-Agent: tarvelonServer/0.1.1 0.1.1.20031107[1732-6GMT]\r\n") !=
             std::string::npos &&
         request.find("\r\nHost: " + host + "\r\n") != std::string::npos;
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

// QtTest runs each private slot as a test case of its own. Each case builds its own servers and
// consoles, so none depends on what another left behind.
class IpLookupTest : public QObject {
  Q_OBJECT

 private slots:
  void onlyOneIpv4AddressIsABody() {
    struct Case {
      const char* body;
      const char* address;  // "" for none
    };
    // White space around the address is dropped, but inside it or before further text it spoils
    // the body. An address of another kind, with too few parts or with a part above 255 gives
    // none.
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"192.0.2.17\r\n", "192.0.2.17"},
        {"\n 203.0.113.255 \n", "203.0.113.255"},
        {"", ""},
        {"\r\n", ""},
        {"<html><body>404 Not Found</body></html>", ""},
        {"1.2.3.4 5.6.7.8", ""},
        {"1.2.\n3.4", ""},
        {"1.2.3", ""},
        {"256.1.1.1", ""},
        {"2001:db8::1", ""},
        {"1.2.3.4\r\n\r\ntrailer", ""},
    };
    for (const Case& c : cases) {
      std::optional<std::string> address = ParseIpLookupBody(c.body);
      QCOMPARE(address.value_or(""), std::string(c.address));
    }
  }

  void startUpRunsTwoLookupsAndOnlyTheSecondCounts() {
    // Every connection gets its own answer, a little later; the first lookup
    // is abandoned by the second (before or after it reached the server).
    FakeWebServer web([](int index, int fd) {
      // The delay keeps the first lookup unanswered long enough for the second to take its place.
      std::this_thread::sleep_for(100ms);
      FakeWebServer::Answer(fd, Reply("192.0.2." + std::to_string(index + 1) + "\r\n"));
    });
    Console console(LookupAt(web.port()));
    QVERIFY(console.Start());
    QTRY_VERIFY(!ServerIP(console).empty());
    // Longer than the script's delay, so that a late answer to the abandoned lookup would have
    // arrived and shown itself in the checks below.
    std::this_thread::sleep_for(300ms);
    console.Settle();
    const auto requests = web.requests();
    QVERIFY(requests.size() == 1 || requests.size() == 2);
    const std::string last = "192.0.2." + std::to_string(requests.size());
    QCOMPARE(ServerIP(console), last);
    QVERIFY(IsTheLookupRequest(requests.back(), "127.0.0.1"));
    QVERIFY(AddressBox(console));
    QCOMPARE(AddressBox(console)->text(), QString::fromStdString(last));
    QVERIFY(AddressBox(console)->isEnabled());
    QVERIFY(console.prompter.notices.isEmpty());
    std::string debug = console.Debug();
    // The abandoned lookup must leave no reply and no address in the trace, even if the server
    // answered it.
    QCOMPARE(Count(debug, "*** IP Update Engine: 200 OK\r\nContent-Type: text/plain\r\n"),
             size_t(1));
    QCOMPARE(Count(debug, "*** Filtered out as: "), size_t(1));
    QVERIFY(debug.find("*** Filtered out as: " + last) != std::string::npos);
  }

  void theChangedMessageComesOnlyForALaterDifferentAnswer() {
    // Counted by what was served, not by which request came when: the
    // start-up's second lookup may reach the server late on a busy machine.
    std::atomic<bool> changed{false};
    // Both flags are atomic because the script runs on the server's threads while the test reads
    // and writes them on its own.
    std::atomic<int> served{0};
    FakeWebServer web([&](int, int fd) {
      FakeWebServer::Answer(fd, Reply(changed ? "198.51.100.2" : "198.51.100.1"));
      ++served;
    });
    Console console(LookupAt(web.port()));
    QVERIFY(console.Start());
    QTRY_COMPARE(ServerIP(console), std::string("198.51.100.1"));
    std::this_thread::sleep_for(300ms);
    console.Settle();
    QVERIFY(console.prompter.notices.isEmpty());
    // This is 1 or 2, depending on whether the first start-up lookup reached the server, so the
    // test waits for a rise and not for a fixed count.
    const int before = served.load();
    console.bridge->RefreshIP();  // the same answer again
    QTRY_VERIFY(served.load() > before);
    console.Settle();
    QVERIFY(console.prompter.notices.isEmpty());
    // Set before the refresh, so the request it causes is sure to get the new address.
    changed = true;
    console.bridge->RefreshIP();
    QTRY_COMPARE(ServerIP(console), std::string("198.51.100.2"));
    console.Settle();
    // The whole list is compared: the notice must have come exactly once.
    QCOMPARE(console.prompter.notices,
             QStringList{"Your IP address has changed. You must restart tarvelonServer."});
  }

  void intranetModeWhileALookupRuns() {
    // The script needs the server it belongs to, which isn't built yet when the lambda is made.
    // The pointer is set before the console exists, so before a connection can use it.
    FakeWebServer* webPtr = nullptr;
    FakeWebServer web([&](int, int fd) {
      webPtr->WaitForRelease();
      FakeWebServer::Answer(fd, Reply("203.0.113.9"));
    });
    webPtr = &web;
    Console console(LookupAt(web.port()));
    QVERIFY(console.Start());
    // From here the request has arrived but its answer is held back, so the lookup is surely still
    // running when Intranet mode is switched on.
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
    // Debug() flushes the trace on each try, so the wait also sees lines written since the last
    // one.
    QTRY_VERIFY(console.Debug().find(
                    "*** Will not refresh IP when in Intranet mode") != std::string::npos);
    console.Settle();
    QCOMPARE(ServerIP(console), machine);
    QCOMPARE(AddressBox(console)->text(), QString::fromStdString(machine));
  }

  // The whole reply counts, however it is cut and framed; anything but a
  // 200 whose body is one IPv4 address is a failed lookup.
  void repliesReadToTheEnd() {
    struct Case {
      const char* what;
      std::vector<std::string> segments;  // sent 200 ms apart
      QString box;
      std::string serverIP;
    };
    // Both split bodies are 10 bytes long; the chunked one comes as 4 bytes "192." and 6 bytes
    // "0.2.77". The oversized body is only spaces before a valid address, so its size is what
    // makes it fail. The redirect must be reported and not followed.
    const Case cases[] = {
        {"body in a second segment",
         {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n",
          "192.0.2.55"},
         "192.0.2.55",
         "192.0.2.55"},
        {"chunked",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
          "4\r\n192.\r\n",
          "6\r\n0.2.77\r\n0\r\n\r\n"},
         "192.0.2.77",
         "192.0.2.77"},
        {"error page",
         {"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>1.2.3.4</html>"},
         "Error 404",
         ""},
        {"body that is no address",
         {"HTTP/1.0 200 OK\r\n\r\n<html>You are 1.2.3.4</html>"},
         "Error " + QString::number(kNotAnAddressError),
         ""},
        {"reply beyond the size a body may have",
         {"HTTP/1.0 200 OK\r\n\r\n" + std::string(200000, ' ') + "192.0.2.9"},
         "Error " + QString::number(kNotAnAddressError),
         ""},
        {"redirect",
         {"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\n\r\n"},
         "Error 302",
         ""},
    };
    for (const Case& c : cases) {
      FakeWebServer web([&c](int, int fd) {
        for (const std::string& segment : c.segments) {
          FakeWebServer::Answer(fd, segment);
          std::this_thread::sleep_for(200ms);
        }
      });
      Console console(LookupAt(web.port()));
      QVERIFY(console.Start());
      QTRY_COMPARE_WITH_TIMEOUT(AddressBox(console)->text(), c.box, 5000);
      console.Settle();
      QCOMPARE(ServerIP(console), c.serverIP);
      // The box can be edited after a good lookup but is disabled while it shows an error.
      QCOMPARE(AddressBox(console)->isEnabled(), !c.box.startsWith("Error"));
      for (const std::string& request : web.requests()) {
        QVERIFY2(IsTheLookupRequest(request, "127.0.0.1"), c.what);
      }
      QVERIFY2(console.prompter.notices.isEmpty(), c.what);
    }
  }

  // The request goes to the resolved address but names the lookup host,
  // which a web server with many sites needs.
  void theRequestNamesTheLookupHost() {
    FakeWebServer web([](int, int fd) { FakeWebServer::Answer(fd, Reply("192.0.2.8")); });
    // It answers before returning, on the caller's thread, and knows only this one name: a lookup
    // that asked for another would fail.
    IpLookup::Resolver toLoopback = [](const std::string& host, IpLookup::ResolveDone done) {
      done(host == "lookup.test" ? std::optional<std::string>("127.0.0.1") : std::nullopt);
    };
    Console console(LookupAt(web.port(), toLoopback, "lookup.test"));
    QVERIFY(console.Start());
    QTRY_COMPARE(ServerIP(console), std::string("192.0.2.8"));
    QVERIFY(!web.requests().empty());
    for (const std::string& request : web.requests()) {
      QVERIFY(IsTheLookupRequest(request, "lookup.test"));
    }
  }

  void hostNotFoundFallsBackToTheMachineAddress() {
    // The resolver is replaced: no name is ever sent to a name server.
    IpLookup::Resolver notFound = [](const std::string&, IpLookup::ResolveDone done) {
      done(std::nullopt);
    };
    // Port 1 doesn't matter here, since without an address there is nothing to connect to.
    Console console(LookupAt(1, notFound, "lookup.test"));
    QVERIFY(console.Start());
    const std::string machine = Server::MachineAddress();
    QTRY_COMPARE(ServerIP(console), machine);
    QTRY_COMPARE(AddressBox(console)->text(), QString::fromStdString(machine));
    // Unlike a failed request, an unknown host leaves a usable address, so the box stays open for
    // editing.
    QVERIFY(AddressBox(console)->isEnabled());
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
    // The probe socket was bound only to learn a free port and is closed by now, so a connection
    // there is refused.
    Console refused(LookupAt(ntohs(address.sin_port)));
    QVERIFY(refused.Start());
    QTRY_COMPARE(AddressBox(refused)->text(), QString("Error 10061"));
    QVERIFY(!AddressBox(refused)->isEnabled());
    // Apply takes over what the dialog shows; the error text in the address box must not end up as
    // the server's address.
    refused.window->options()->Apply();
    refused.Settle();
    QCOMPARE(ServerIP(refused), std::string());

    // It sends nothing for a second and then closes, which leaves the box on its placeholder while
    // the checks below run.
    FakeWebServer silent([](int, int) { std::this_thread::sleep_for(1s); });
    Console waiting(LookupAt(silent.port()));
    QVERIFY(waiting.Start());
    QCOMPARE(AddressBox(waiting)->text(), QString("Downloading..."));
    waiting.Read<int>([](Engine& e) {
      // An address is put in behind the dialog's back, so the empty result below proves that Apply
      // cleared it and not that it was never set.
      e.server().st.ServerIP = "192.0.2.1";
      return 0;
    });
    waiting.window->options()->Apply();
    waiting.Settle();
    QCOMPARE(ServerIP(waiting), std::string());
  }
};

}  // namespace tarvelon::testing

// Supplies main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(tarvelon::testing::IpLookupTest)
#include "ip_lookup_test.moc"
