// The gateway: character conversion, the address and Origin rules, the page's
// files, and WebSocket slots on the live engine next to TCP clients.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/config.h"
#include "core/framing.h"
#include "net/charset.h"
#include "net/gateway.h"
#include "net/queued_stream.h"
#include "net/sessions.h"
#include "net/transport_mux.h"
#include "net/web_files.h"
#include "net/web_policy.h"
#include "net/ws_frames.h"
#include "tests/clients/client_harness.h"
#include "tests/gateway/tls_line_client.h"
#include "tests/gateway/web_client.h"

namespace tarvelon::testing {
namespace {

using gateway::ClientAddress;
using gateway::Cp1252ToUtf8;
using gateway::FindWebFile;
using gateway::OriginAllowed;
using gateway::Utf8ToCp1252;

// --- Pieces ----------------------------------------------------------------------------

TEST(Charset, ConvertsBothWaysAndMarksWhatTheCodePageLacks) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp1252;
  } cases[] = {
      {"ASCII", "hello", "hello"},
      {"Latin-1", "caf\xC3\xA9", "caf\xE9"},
      {"euro and quotes", "\xE2\x82\xAC \xE2\x80\x9Chi\xE2\x80\x9D", "\x80 \x93hi\x94"},
      {"control bytes of the protocols", std::string("\x01VERSION\x01 \x02", 11),
       std::string("\x01VERSION\x01 \x02", 11)},
      {"undefined bytes as C1 controls", "\xC2\x81\xC2\x9D", "\x81\x9D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.name;
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8) << c.name;
  }
  const Case unmappable[] = {
      {"outside the code page", "\xE4\xB8\xAD!", "?!"},
      {"outside the BMP", "a\xF0\x9F\x98\x80z", "a?z"},
      {"cut sequence", "a\xC3", "a?"},
      {"overlong form", "\xC0\xAF", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
  };
  for (const Case& c : unmappable) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.name;
}

TEST(WebPolicy, ForwardedForIsReadOnlyFromTrustedProxies) {
  const std::vector<std::string> trusted = {"127.0.0.1", "10.1.0.0/16"};
  struct Case {
    const char* peer;
    const char* forwardedFor;
    const char* client;
  } cases[] = {
      {"192.0.2.9", "203.0.113.7", "192.0.2.9"},                // not a proxy: its own address
      {"127.0.0.1", "", "127.0.0.1"},                           // a proxy that adds nothing
      {"127.0.0.1", "203.0.113.7", "203.0.113.7"},
      {"127.0.0.1", "198.51.100.1, 203.0.113.7", "203.0.113.7"},  // the nearest hop counts
      {"127.0.0.1", "203.0.113.7, 10.1.4.4", "203.0.113.7"},      // through two proxies
      {"127.0.0.1", "203.0.113.7, junk", "127.0.0.1"},            // a bad hop ends the walk
      // An IPv6 client is itself, not the proxy (which the limits would exempt).
      {"127.0.0.1", "2001:db8::1", "2001:db8::1"},
      {"127.0.0.1", "2001:DB8:0:0::1, 10.1.4.4", "2001:db8::1"},  // written as inet_ntop does
      {"127.0.0.1", "2001:db8::1, ::ffff:10.1.4.4", "2001:db8::1"},
      {"127.0.0.1", "2001:db8::1, ::ffff:203.0.113.7", "203.0.113.7"},
      {"::ffff:127.0.0.1", "203.0.113.7", "203.0.113.7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientAddress(c.peer, c.forwardedFor, trusted), c.client)
        << c.peer << " / " << c.forwardedFor;
  }
}

TEST(WebPolicy, OriginMustBeThePagesOwnOrListed) {
  const std::vector<std::string> listed = {"https://chat.example.org/"};
  const std::string own = gateway::OwnOrigin(false, "chat.local:8080");
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"", true},  // not a browser
      {"http://chat.local:8080", true},
      {"HTTP://Chat.Local:8080/", true},
      {"https://chat.local:8080", false},  // another scheme is another origin
      {"http://chat.local:8081", false},
      {"http://evil.example", false},
      {"null", false},
      {"https://chat.example.org", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OriginAllowed(c.origin, own, listed), c.allowed) << c.origin;
  }
}

TEST(WebFiles, OnlyPlainNamesInsideTheFolder) {
  TempDir root;
  std::filesystem::create_directories(root.File("web/css"));
  std::ofstream(root.File("web/index.html")) << "<html>";
  std::ofstream(root.File("web/css/page.css")) << "body{}";
  std::ofstream(root.File("web/.hidden")) << "x";
  std::ofstream(root.File("secret.txt")) << "x";
  std::filesystem::create_symlink(root.File("secret.txt"), root.File("web/out.txt"));
  const std::string web = root.File("web");
  struct Case {
    const char* target;
    const char* type;  // nullptr: not served
  } cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/index.html?x=1", "text/html; charset=utf-8"},
      {"/css/page.css", "text/css; charset=utf-8"},
      {"/css/", nullptr},
      {"/../secret.txt", nullptr},
      {"/%2e%2e/secret.txt", nullptr},
      {"/css/../index.html", nullptr},
      {"/.hidden", nullptr},
      {"/out.txt", nullptr},  // a link out of the folder
      {"//etc/passwd", nullptr},
      {"index.html", nullptr},
      {"/missing.js", nullptr},
  };
  for (const Case& c : cases) {
    auto file = FindWebFile(web, c.target);
    if (c.type) {
      ASSERT_TRUE(file.has_value()) << c.target;
      EXPECT_EQ(file->contentType, c.type) << c.target;
    } else {
      EXPECT_FALSE(file.has_value()) << c.target;
    }
  }
}

// The stream under the protocol layers reads the socket itself; a
// cancellation slot bound to the caller's handler must still end the read.
TEST(QueuedStream, ACancelledReadEndsWithItsHandlersSlot) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  gateway::QueuedStream<boost::beast::tcp_stream> stream(boost::beast::tcp_stream(acceptor.accept()));
  asio::cancellation_signal cancel;
  char buffer[16];
  std::optional<boost::beast::error_code> ended;
  stream.async_read_some(asio::buffer(buffer),
                         asio::bind_cancellation_slot(
                             cancel.slot(), [&](const boost::beast::error_code& ec, size_t) { ended = ec; }));
  io.poll();
  EXPECT_FALSE(ended.has_value());  // nothing was sent
  cancel.emit(asio::cancellation_type::terminal);
  io.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, asio::error::operation_aborted);
}

// --- The hub's pass end ------------------------------------------------------------

class NoEngine : public TransportEvents {
 public:
  void OnConnectionRequest(Side, PendingConnection& pending) override { pending.Refuse(""); }
  void OnArrival(Side, int, std::string_view, size_t) override {}
  void OnPeerClosed(Side, int) override {}
  void OnSocketError(Side, int, int, const std::string&) override {}
  void OnSendQueueExceeded(Side, int) override {}
  void OnListenerError(Side, int, const std::string&) override {}
  void OnAcceptExhausted(Side, const std::string&) override {}
};

// A connection whose pass's end is only counted.
class SealCounting : public gateway::GatewayConnection {
 public:
  SealCounting(std::weak_ptr<gateway::Hub> hub, asio::io_context& io)
      : GatewayConnection(std::move(hub), gateway::Admission()), socket_(io) {}
  void Write(const SharedText&) override {}
  void Queue(size_t bytes) {
    CountPassOutput(bytes);
    hub_.lock()->SealSoon(shared_from_this());
  }
  int sealed = 0;

 private:
  void SealPass() override { ++sealed; }
  void StartRead() override {}
  void Finish() override {}
  void Abort() override {}
  asio::ip::tcp::socket& Socket() override { return socket_; }
  asio::ip::tcp::socket socket_;
};

TEST(GatewayPass, WaitsOnlyWhileTurnsBringAFullBatchOfReadsAndLittleIsQueued) {
  using gateway::Hub;
  struct Case {
    const char* name;
    uint64_t readsPerTurn;
    int connections;
    size_t bytesEach;
    int writtenInTurn;
  } cases[] = {
      {"a quiet turn", 0, 1, 100, 1},
      {"a small room's few reads", Hub::kBusyTurnReads - 1, 3, 100, 1},
      {"full batches, up to the bound", Hub::kBusyTurnReads, 3, 100, Hub::kGatheredTurns + 1},
      {"one connection past its bound", Hub::kBusyTurnReads, 1, Hub::kConnectionBytesBound + 1, 1},
      {"a pass past its bound", Hub::kBusyTurnReads, 17, Hub::kConnectionBytesBound, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    NoEngine engine;
    TransportMux mux(io, engine);
    auto hub = std::make_shared<Hub>(io, mux);
    std::vector<std::shared_ptr<SealCounting>> connections;
    for (int i = 0; i < c.connections; ++i) {
      connections.push_back(std::make_shared<SealCounting>(hub, io));
      connections.back()->Queue(c.bytesEach);
    }
    int turn = 0;
    while (connections.front()->sealed == 0 && turn < 100) {
      ++turn;
      for (uint64_t i = 0; i < c.readsPerTurn; ++i) hub->NoteRead();
      io.poll_one();  // one turn: the hub's look at the pass
    }
    EXPECT_EQ(turn, c.writtenInTurn);
    for (auto& connection : connections) EXPECT_EQ(connection->sealed, 1);
  }
}

TEST(WebSocketFrames, HeaderLengthsAndPayloadsAsRfc6455Says) {
  // The header of a final unmasked frame: 2 bytes up to 125 payload bytes,
  // 4 up to 65535 (16-bit length after 126), else 10 (64-bit after 127).
  struct Case {
    size_t payload;
    std::string header;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7D"},
      {126, std::string("\x81\x7E\x00\x7E", 4)},
      {65535, "\x81\x7E\xFF\xFF"},
      {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const std::string line(c.payload, 'a');
    std::string out;
    gateway::AppendLineFrames(out, line + "\r\n", true);
    EXPECT_EQ(out, c.header + line);
  }
}

TEST(WebSocketFrames, EachLineIsOneMessageConvertedIntoTheFrame) {
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
    std::string frames;
  } cases[] = {
      {"two lines, CR LF and LF", "ab\r\ncd\n", true, "\x81\x02" "ab" "\x81\x02" "cd"},
      {"an empty line is an empty message", "\r\nx\r\n", true,
       std::string("\x81\x00\x81\x01x", 5)},
      // e-acute is 2 bytes in UTF-8, the euro sign 3: the length is the UTF-8 one.
      {"text mode converts", "\xE9\x80\r\n", true, "\x81\x05\xC3\xA9\xE2\x82\xAC"},
      {"binary mode keeps the bytes", "\xE9\x80\r\n", false, "\x82\x02\xE9\x80"},
      // 63 e-acutes are 126 bytes of UTF-8: the 4-byte header.
      {"conversion crosses 125", std::string(63, '\xE9') + "\r\n", true,
       std::string("\x81\x7E\x00\x7E", 4) + [] {
         std::string s;
         for (int i = 0; i < 63; ++i) s += "\xC3\xA9";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    gateway::AppendLineFrames(out, c.text, c.utf8);
    EXPECT_EQ(out, c.frames);
  }
}

// --- The live engine -----------------------------------------------------------------------

class WebEngine {
 public:
  explicit WebEngine(std::function<void(ServerOptions&)> tweak = {},
                     std::function<void(EngineConfig&)> configure = {})
      : engine_(std::move(tweak), [configure](EngineConfig& config) {
          config.extraListeners = EngineConfig::ExtraListeners::AnyFreePort;
          if (configure) configure(config);
        }) {}

  LiveEngine& live() { return engine_; }
  uint16_t webPort() {
    return engine_.Call([this] { return engine_.engine().gateway().WebPort(); });
  }
  uint16_t tlsChatPort() {
    return engine_.Call([this] { return engine_.engine().gateway().TlsChatPort(); });
  }
  // New settings of tarvelon.toml; the service restarts to take them.
  void Change(const std::function<void(ExtendedSettings&)>& change) {
    engine_.Call([&] {
      ExtendedSettings settings = engine_.server().extended();
      change(settings);
      engine_.server().SetExtendedSettings(settings);
      engine_.server().StopService();
      engine_.server().StartService();
    });
  }
  int chatUsers() {
    return engine_.Call([this] { return engine_.server().CountChatUsers(); });
  }

 private:
  LiveEngine engine_;
};

// IRC8 registration as the MSN chat control makes it; the chat server's
// welcome ends in 422, the directory's in 376.
bool RegisterIrc8(WebClient& client, const std::string& nick, const std::string& last = "422") {
  for (const char* line : {"IRCVERS IRC8 MSN-OCX!9.02.0310.2401", "AUTH GateKeeper I :GKSSP",
                           "AUTH GateKeeper S :GKSSP"}) {
    client.SendText(line);
  }
  client.SendText("NICK " + nick);
  return !client.ReadUntil(" " + last + " " + nick + " ").empty();
}

bool JoinRoom(WebClient& client, const std::string& nick, const std::string& room) {
  client.SendText("JOIN " + room);
  return !client.ReadUntil(" 366 " + nick + " ").empty();
}

// A browser's chat slot on the web port, registered as `nick` and in `room`.
bool JoinOverWebSocket(WebClient& client, uint16_t webPort, const std::string& nick,
                       const std::string& room) {
  return client.Connect(webPort, "/chat") && RegisterIrc8(client, nick) &&
         JoinRoom(client, nick, room);
}

TEST(WebSocket, AChatSlotSpeaksUtf8ToTheBrowserAndTheServersBytesToTcp) {
  WebEngine web;
  LiveEngine& engine = web.live();
  ASSERT_NE(web.webPort(), 0);
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#web"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#web"));

  WebClient browser;
  ASSERT_TRUE(browser.Connect(web.webPort(), "/chat"));
  EXPECT_EQ(browser.protocol(), "text.ircv3.net");
  ASSERT_TRUE(RegisterIrc8(browser, "webby"));
  ASSERT_TRUE(JoinRoom(browser, "webby", "#web"));
  EXPECT_NE(LineWith(watcher, ":webby!"), "");

  browser.SendText("PRIVMSG #web :caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD");
  EXPECT_NE(LineWith(watcher, "PRIVMSG #web :caf\xE9 \x80 ?"), "");
  browser.SendText("PRIVMSG #web :ends in a line end\r\n");  // forgiven
  EXPECT_NE(LineWith(watcher, "PRIVMSG #web :ends in a line end"), "");
  watcher.Send("PRIVMSG #web :\x93quoted\x94\r\n");
  std::string seen = browser.ReadUntil("quoted");
  EXPECT_NE(seen.find("PRIVMSG #web :\xE2\x80\x9Cquoted\xE2\x80\x9D"), std::string::npos) << seen;
  EXPECT_EQ(seen.find_first_of("\r\n"), std::string::npos);
  EXPECT_TRUE(browser.lastWasText());
  EXPECT_NE(engine.Alerts().find("Client connecting from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(engine.Debug().find("; incoming) PRIVMSG #web :caf\xE9"), std::string::npos);
}

TEST(WebSocket, BinaryModeCarriesTheServersBytesAsTheyAre) {
  WebEngine web;
  LiveEngine& engine = web.live();
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#bin"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#bin"));
  WebClient client;
  ASSERT_TRUE(client.Connect(web.webPort(), "/chat",
                             {{"Sec-WebSocket-Protocol", "binary.ircv3.net, text.ircv3.net"}}));
  EXPECT_EQ(client.protocol(), "binary.ircv3.net");
  ASSERT_TRUE(RegisterIrc8(client, "bytes"));
  ASSERT_TRUE(JoinRoom(client, "bytes", "#bin"));
  client.SendBinary("PRIVMSG #bin :caf\xE9");
  EXPECT_NE(LineWith(watcher, "PRIVMSG #bin :caf\xE9"), "");
  watcher.Send("PRIVMSG #bin :\x80uro\r\n");
  EXPECT_NE(client.ReadUntil("PRIVMSG #bin :\x80uro"), "");
  EXPECT_FALSE(client.lastWasText());
}

// Lines the server queues for a browser in one go leave together on the
// wire, yet each is still its own message, whole and in order, in both
// modes; the broken message after the burst still gets its close code.
TEST(WebSocket, ABurstOfLinesArrivesOneLinePerMessageInOrder) {
  WebEngine web;
  web.Change([](ExtendedSettings& s) { s.floodRate = 0; });
  LiveEngine& engine = web.live();
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#burst"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#burst"));
  constexpr int kLines = 300;
  for (const char* protocol : {"text.ircv3.net", "binary.ircv3.net"}) {
    SCOPED_TRACE(protocol);
    const std::string nick = protocol[0] == 't' ? "texter" : "binner";
    WebClient browser;
    ASSERT_TRUE(browser.Connect(web.webPort(), "/chat", {{"Sec-WebSocket-Protocol", protocol}}));
    ASSERT_TRUE(RegisterIrc8(browser, nick));
    ASSERT_TRUE(JoinRoom(browser, nick, "#burst"));
    std::string burst;
    for (int i = 0; i < kLines; ++i) burst += "PRIVMSG #burst :line " + std::to_string(i) + "\r\n";
    watcher.Send(burst);
    for (int i = 0; i < kLines; ++i) {
      auto message = browser.Read();
      ASSERT_TRUE(message.has_value()) << "after " << i << " lines";
      if (message->find(" PRIVMSG #burst :") == std::string::npos) {
        --i;  // the watcher's own lines only
        continue;
      }
      ASSERT_TRUE(message->ends_with(" PRIVMSG #burst :line " + std::to_string(i))) << *message;
      EXPECT_EQ(message->find_first_of("\r\n"), std::string::npos);
    }
    watcher.Send(burst);
    browser.SendText("PRIVMSG #burst :one\ntwo");
    EXPECT_TRUE(browser.WaitClosed());
    EXPECT_EQ(browser.closeCode(), 1008);
  }
}

// Enough browsers that a pass to them goes to the output workers (passes of
// 16 sockets or more, where the machine has workers); one of them pings
// in the middle, so its pong joins the same queue as the room's lines.
TEST(WebSocket, APassToManyBrowsersArrivesWholeWithAPongBetweenMessages) {
  WebEngine web;
  web.Change([](ExtendedSettings& s) { s.floodRate = 0; });
  LiveEngine& engine = web.live();
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#many"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#many"));
  constexpr int kBrowsers = 24;
  std::vector<std::unique_ptr<WebClient>> browsers;
  for (int b = 0; b < kBrowsers; ++b) {
    browsers.push_back(std::make_unique<WebClient>());
    const std::string nick = "many" + std::to_string(b);
    ASSERT_TRUE(JoinOverWebSocket(*browsers.back(), web.webPort(), nick, "#many")) << nick;
  }
  // Lines of 200 bytes and more after conversion (16-bit frame lengths),
  // among short ones.
  const std::string wide(100, '\xE9');
  constexpr int kLines = 200;
  std::string burst;
  for (int i = 0; i < kLines; ++i) {
    burst += "PRIVMSG #many :" + std::to_string(i) + (i % 3 == 0 ? wide : "") + "\r\n";
  }
  browsers[0]->Ping();
  watcher.Send(burst);
  const std::string wideUtf8 = Cp1252ToUtf8(wide);
  for (int b = 0; b < kBrowsers; ++b) {
    SCOPED_TRACE(b);
    for (int i = 0; i < kLines; ++i) {
      auto message = browsers[b]->Read();
      ASSERT_TRUE(message.has_value()) << "after " << i << " lines";
      if (message->find(" PRIVMSG #many :") == std::string::npos) {
        --i;  // the others' joins
        continue;
      }
      ASSERT_TRUE(message->ends_with(" PRIVMSG #many :" + std::to_string(i) +
                                     (i % 3 == 0 ? wideUtf8 : "")))
          << *message;
    }
  }
  EXPECT_EQ(browsers[0]->pongs(), 1);
}

TEST(WebSocket, ADirectorySlotListsCategoriesAndFindsRooms) {
  WebEngine web;
  LiveEngine& engine = web.live();
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "%#Lobby"));
  WebClient directory;
  ASSERT_TRUE(directory.Connect(web.webPort(), "/directory"));
  ASSERT_TRUE(RegisterIrc8(directory, "seeker", "376")) << directory.seen();
  directory.SendText("LISTCATS");
  EXPECT_NE(directory.ReadUntil(":GN - General"), "") << directory.seen();
  directory.SendText("FINDS %#lobby");
  EXPECT_NE(directory.ReadUntil(" 613 seeker :"), "") << directory.seen();
  directory.SendText("FINDS %#nowhere");
  EXPECT_NE(directory.ReadUntil(" 702 seeker :"), "");
}

TEST(WebSocket, ABrokenMessageEndsOnlyItsOwnConnection) {
  WebEngine web;
  LiveEngine& engine = web.live();
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#limits"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#limits"));
  WebClient bystander;
  ASSERT_TRUE(JoinOverWebSocket(bystander, web.webPort(), "bystander", "#limits"));

  struct Case {
    const char* name;
    std::string message;
    int closeCode;
    const char* quit;
  } cases[] = {
      {"longer than the framing cap", "PRIVMSG #limits :" + std::string(9000, 'a'), 1009,
       "QUIT :1009 Message too long"},
      {"CR LF inside", "PRIVMSG #limits :one\r\nQUIT :two", 1008,
       "QUIT :1008 Line break inside a message"},
      {"LF inside", "PRIVMSG #limits :one\nPRIVMSG #limits :two", 1008,
       "QUIT :1008 Line break inside a message"},
      {"invalid UTF-8", "PRIVMSG #limits :\xC3\x28", 1007, "QUIT :1007 Invalid UTF-8"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string nick = "broken" + std::to_string(++round);
    WebClient client;
    ASSERT_TRUE(JoinOverWebSocket(client, web.webPort(), nick, "#limits"));
    client.SendText(c.message);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.closeCode(), c.closeCode);
    std::string quit = LineWith(watcher, ":" + nick + "!");
    while (!quit.empty() && quit.find(" QUIT ") == std::string::npos) {
      quit = LineWith(watcher, ":" + nick + "!");
    }
    EXPECT_NE(quit.find(c.quit), std::string::npos) << quit;
    // The others go on as before.
    bystander.SendText("PRIVMSG #limits :still here " + std::to_string(round));
    EXPECT_NE(LineWith(watcher, "PRIVMSG #limits :still here " + std::to_string(round)), "");
  }
  EXPECT_EQ(web.chatUsers(), 2);
}

TEST(WebSocket, ABrowserThatGoesLeavesLikeATcpClientThatCloses) {
  WebEngine web;
  LiveEngine& engine = web.live();
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#gone"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#gone"));
  struct Case {
    const char* nick;
    void (WebClient::*end)();
  } cases[] = {{"framed", &WebClient::CloseNormally},
               {"dropped", &WebClient::Drop},
               {"tabclosed", &WebClient::CloseFrameThenReset}};  // as browsers often do
  for (const Case& c : cases) {
    WebClient client;
    ASSERT_TRUE(JoinOverWebSocket(client, web.webPort(), c.nick, "#gone"));
    ASSERT_NE(LineWith(watcher, std::string(":") + c.nick + "!"), "");  // its JOIN
    (client.*c.end)();
    std::string quit = LineWith(watcher, std::string(":") + c.nick + "!");
    EXPECT_TRUE(quit.ends_with(" QUIT :")) << c.nick << ": " << quit;  // no reason, as on TCP
  }
  EXPECT_TRUE(WaitFor([&] { return web.chatUsers() == 1; }));
  EXPECT_NE(engine.Alerts().find("Client disconnecting from 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(engine.Alerts().find("Error #"), std::string::npos) << engine.Alerts();  // a close is no error
}

// A resolver whose k-th lookup answers only once the test opens its gate,
// with the name the test gave it.
struct GatedResolver {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  int opened = 0;
  std::vector<std::string> names;

  std::string Resolve() {
    std::unique_lock<std::mutex> lock(mutex);
    const int call = ++calls;
    changed.notify_all();
    changed.wait(lock, [&] { return opened >= call; });
    return call <= static_cast<int>(names.size()) ? names[call - 1] : std::string();
  }
  void Open(int call) {
    std::lock_guard<std::mutex> lock(mutex);
    opened = std::max(opened, call);
    changed.notify_all();
  }
  bool WaitCalls(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return calls >= count; });
  }
};

// A reverse lookup names the connection it was asked for: answered after
// that client left and a new one took its slot, it is dropped, and the new
// client gets only its own answer; on TCP and on a WebSocket alike.
TEST(ConnectionIds, ALateLookupNeverReachesTheNextConnectionOnTheSlot) {
  auto resolver = std::make_shared<GatedResolver>();
  WebEngine web({}, [resolver](EngineConfig& config) {
    config.reverseLookup = true;
    config.resolveHostName = [resolver](const std::string&) { return resolver->Resolve(); };
  });
  LiveEngine& engine = web.live();
  struct Unblock {  // the lookup threads end with the test, whatever it asserted
    std::shared_ptr<GatedResolver> resolver;
    ~Unblock() { resolver->Open(1 << 20); }
  } unblock{resolver};
  struct Case {
    const char* name;
    // Connects and registers `nick`; the returned close ends the client.
    std::function<std::function<void()>(const std::string& nick)> connect;
  };
  std::vector<std::unique_ptr<LineClient>> tcp;
  std::vector<std::unique_ptr<WebClient>> browsers;
  const Case cases[] = {
      {"TCP",
       [&](const std::string& nick) -> std::function<void()> {
         tcp.push_back(std::make_unique<LineClient>(engine.chatPort()));
         LineClient& client = *tcp.back();
         client.Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"
                     "AUTH GateKeeper S :GKSSP\r\nNICK " + nick + "\r\n");
         EXPECT_NE(LineWith(client, " 422 " + nick + " ", 5s), "");
         return [&client] { client.Close(); };
       }},
      {"WebSocket",
       [&](const std::string& nick) -> std::function<void()> {
         browsers.push_back(std::make_unique<WebClient>());
         WebClient& client = *browsers.back();
         EXPECT_TRUE(client.Connect(web.webPort(), "/chat"));
         EXPECT_TRUE(RegisterIrc8(client, nick));
         return [&client] { client.CloseNormally(); };
       }},
  };
  auto hostOfSlot1 = [&] {
    return engine.Call([&] { return engine.server().transport().HostName(Side::Chat, 1); });
  };
  auto nickOfSlot1 = [&] {
    return engine.Call([&] {
      const ClientRecord& c = engine.server().st.ChatClients[1];
      return c.InUse ? c.NickName : std::string();
    });
  };
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(resolver->mutex);
      resolver->names.resize(calls);
      resolver->names.push_back("first.example");
      resolver->names.push_back("second.example");
    }
    auto closeFirst = c.connect("first");
    ASSERT_TRUE(resolver->WaitCalls(calls + 1));  // the first client's lookup hangs
    ASSERT_EQ(nickOfSlot1(), "first");
    closeFirst();
    ASSERT_TRUE(WaitFor([&] { return nickOfSlot1().empty(); }));
    auto closeSecond = c.connect("second");
    ASSERT_EQ(nickOfSlot1(), "second");  // the same slot, a new connection
    resolver->Open(calls + 1);           // the first answer comes now
    ASSERT_TRUE(resolver->WaitCalls(calls + 2));  // it has been handed back
    EXPECT_EQ(hostOfSlot1(), "");
    resolver->Open(calls + 2);
    EXPECT_TRUE(WaitFor([&] { return hostOfSlot1() == "second.example"; })) << hostOfSlot1();
    closeSecond();
    ASSERT_TRUE(WaitFor([&] { return nickOfSlot1().empty(); }));
    calls += 2;
  }
}

// A WebSocket client that has closed, or that the server has closed after a
// broken frame, leaves its slot and room at once, with the reason its room
// should hear, even when it keeps TCP open; the server then ends TCP.
TEST(WebSocket, AClosedWebSocketLeavesAtOnceEvenWhenTcpStaysOpen) {
  WebEngine web;
  LiveEngine& engine = web.live();
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#ghost"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#ghost"));
  struct Case {
    const char* nick;
    std::function<void(WebClient&)> end;
    const char* quit;  // the end of the room's QUIT line
  } cases[] = {
      {"closer", [](WebClient& c) { c.SendCloseFrameAndStay(1000); }, " QUIT :"},
      {"badutf", [](WebClient& c) { c.SendText("PRIVMSG #ghost :\xC3\x28"); },
       " QUIT :1007 Invalid UTF-8"},
      // A client's frame must be masked: this one is not.
      {"unmasked", [](WebClient& c) { c.SendRaw(std::string("\x81\x04PING", 6)); },
       " QUIT :1002 Protocol error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nick);
    WebClient client;
    ASSERT_TRUE(JoinOverWebSocket(client, web.webPort(), c.nick, "#ghost"));
    ASSERT_NE(LineWith(watcher, std::string(":") + c.nick + "!"), "");  // its JOIN
    c.end(client);
    std::string quit = LineWith(watcher, std::string(":") + c.nick + "!", 3s);
    EXPECT_TRUE(quit.ends_with(c.quit)) << quit;
    EXPECT_TRUE(client.WaitTcpEnd(3s));
  }
  EXPECT_TRUE(WaitFor([&] { return web.chatUsers() == 1; }));
}

// Flood control holds a WebSocket client back as it holds a TCP client: the
// messages over budget wait unread (not in the engine) and reach the room at
// the flood rate, in order; the messages the socket holds are one arrival, as
// a TCP read is, so a backlog held beyond the grace gets "Excess Flood".
TEST(WebSocket, AFloodingBrowserIsSlowedAndPastTheGraceClosedAsOnTcp) {
  WebEngine web;
  LiveEngine& engine = web.live();
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#flood"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#flood"));
  WebClient flooder;
  ASSERT_TRUE(JoinOverWebSocket(flooder, web.webPort(), "wsflood", "#flood"));
  // The small budget is for the flood, not for the registration (whose lines
  // cost too) and the join; flood settings take effect at once.
  engine.Call([&] {
    ExtendedSettings s = engine.server().extended();
    s.floodBurst = 5;
    s.floodRate = 20;
    s.floodGrace = 10;
    engine.server().SetExtendedSettings(s);
  });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 60; ++i) flooder.SendText("PRIVMSG #flood :line " + std::to_string(i));
  for (int i = 0; i < 60; ++i) {
    ASSERT_NE(LineWith(watcher, "PRIVMSG #flood :line " + std::to_string(i), 10s), "") << i;
  }
  // 55 lines beyond the burst at 20 a second.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(web.chatUsers(), 2);

  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#hardflood"));
  LineClient reader(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(reader, "#hardflood", "reader"));
  WebClient hard;
  ASSERT_TRUE(JoinOverWebSocket(hard, web.webPort(), "wshard", "#hardflood"));
  engine.Call([&] {
    ExtendedSettings s = engine.server().extended();
    s.floodGrace = 1;
    engine.server().SetExtendedSettings(s);
  });
  for (int i = 0; i < 3000; ++i) hard.SendText("PRIVMSG #hardflood :flood " + std::to_string(i));
  EXPECT_NE(hard.ReadUntil("ERROR :Closing Link: wshard[127.0.0.1]: Excess Flood", 10s), "");
  std::string quit = LineWith(reader, " QUIT :", 10s);
  EXPECT_TRUE(quit.starts_with(":wshard!")) << quit;
  EXPECT_TRUE(quit.ends_with(" QUIT :Excess Flood")) << quit;
}

TEST(WebSocket, TheOriginDecidesBeforeTheUpgrade) {
  WebEngine web;
  web.Change([](ExtendedSettings& s) { s.webOrigins = {"https://chat.example.org"}; });
  const uint16_t port = web.webPort();
  struct Case {
    std::string origin;
    int status;
  } cases[] = {
      {"", 101},
      {"http://127.0.0.1:" + std::to_string(port), 101},
      {"https://chat.example.org", 101},
      {"http://evil.example", 403},
      {"null", 403},
  };
  std::vector<std::unique_ptr<WebClient>> open;
  int accepted = 0;
  for (const Case& c : cases) {
    auto client = std::make_unique<WebClient>();
    WebClient::Headers headers = {{"Sec-WebSocket-Protocol", "text.ircv3.net"}};
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    client->Connect(port, "/chat", headers);
    EXPECT_EQ(client->status(), c.status) << c.origin;
    if (c.status == 101) ++accepted;
    open.push_back(std::move(client));
  }
  EXPECT_TRUE(WaitFor([&] { return web.chatUsers() == accepted; }));
  EXPECT_EQ(web.chatUsers(), accepted);  // a refused page never took a slot
}

TEST(WebSocket, TheUpgradeNeedsAnEndpointAndAKnownSubprotocol) {
  WebEngine web;
  struct Case {
    const char* path;
    const char* offered;  // nullptr: no Sec-WebSocket-Protocol header
    int status;
    const char* chosen;
  } cases[] = {
      {"/chat", nullptr, 101, ""},  // text, without naming it
      {"/chat", "text.ircv3.net", 101, "text.ircv3.net"},
      {"/directory", "x-other, binary.ircv3.net", 101, "binary.ircv3.net"},
      {"/chat", "irc", 400, ""},
      {"/nowhere", "text.ircv3.net", 404, ""},
  };
  for (const Case& c : cases) {
    WebClient client;
    WebClient::Headers headers;
    if (c.offered) headers.emplace("Sec-WebSocket-Protocol", c.offered);
    client.Connect(web.webPort(), c.path, headers);
    EXPECT_EQ(client.status(), c.status) << c.path << " " << (c.offered ? c.offered : "-");
    EXPECT_EQ(client.protocol(), c.chosen) << c.path << " " << (c.offered ? c.offered : "-");
  }
}

TEST(WebSocket, AFullServerRefusesWithTheLineOfTheTcpPort) {
  WebEngine web([](ServerOptions& options) { options.MaxChat = 1; });
  LiveEngine& engine = web.live();
  LineClient first(engine.chatPort());
  ASSERT_TRUE(WaitFor([&] { return web.chatUsers() == 1; }));
  WebClient client;
  ASSERT_TRUE(client.Connect(web.webPort(), "/chat"));
  EXPECT_EQ(client.Read().value_or(""),
            "ERROR :Closing Link: nickname[127.0.0.1]: 003 Server has reached the maximum number "
            "of clients (1)");
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_NE(engine.Alerts().find("A client could not connect: Server Limit Reached. [Chat Server]"),
            std::string::npos);
  // The TCP client keeps its slot and is served.
  first.Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"
             "AUTH GateKeeper S :GKSSP\r\nNICK first\r\n");
  EXPECT_NE(LineWith(first, " 422 first "), "");
}

TEST(WebSocket, ForwardedForCountsOnlyFromATrustedProxy) {
  WebEngine web;
  LiveEngine& engine = web.live();
  const WebClient::Headers forwarded = {{"Sec-WebSocket-Protocol", "text.ircv3.net"},
                                        {"X-Forwarded-For", "198.51.100.1, 203.0.113.7"}};
  WebClient direct;
  ASSERT_TRUE(direct.Connect(web.webPort(), "/chat", forwarded));
  ASSERT_TRUE(WaitFor([&] { return engine.Alerts().find("Client connecting from") != std::string::npos; }));
  EXPECT_EQ(engine.Alerts().find("203.0.113.7"), std::string::npos);

  web.Change([](ExtendedSettings& s) { s.trustedProxies = {"127.0.0.1"}; });
  WebClient proxied;
  ASSERT_TRUE(proxied.Connect(web.webPort(), "/chat", forwarded));
  EXPECT_TRUE(WaitFor([&] {
    return engine.Alerts().find("Client connecting from 203.0.113.7:") != std::string::npos;
  })) << engine.Alerts();

  // A proxy that adds a header of its own (HAProxy's "option forwardfor"):
  // the headers are one list in order, so the client's forged one is farther.
  WebClient forging;
  ASSERT_TRUE(forging.Connect(web.webPort(), "/chat",
                              {{"Sec-WebSocket-Protocol", "text.ircv3.net"},
                               {"X-Forwarded-For", "192.0.2.66"},
                               {"X-Forwarded-For", "198.51.100.9"}}));
  EXPECT_TRUE(WaitFor([&] {
    return engine.Alerts().find("Client connecting from 198.51.100.9:") != std::string::npos;
  })) << engine.Alerts();
  EXPECT_EQ(engine.Alerts().find("192.0.2.66"), std::string::npos);
}

// --- The page over HTTP -----------------------------------------------------------------------

struct HttpAnswer {
  int status = 0;
  std::string type;
  std::string policy;
  std::string body;
};

HttpAnswer Fetch(uint16_t port, http::verb verb, const std::string& target) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return {};
  http::request<http::empty_body> request(verb, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(socket, request, ec);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(verb == http::verb::head);
  http::read(socket, buffer, parser, ec);
  auto& response = parser.get();
  return {static_cast<int>(response.result_int()), std::string(response[http::field::content_type]),
          std::string(response["Content-Security-Policy"]), response.body()};
}

TEST(WebPage, TheWebListenerAnswersOnIpv6BesideIpv4WhileBindIpv6IsOn) {
  REQUIRE_IPV6_LOOPBACK();
  WebEngine web;
  {
    LineClient six(web.webPort(), "", "::1");
    ASSERT_TRUE(six.connected());
    six.Send("GET /nothing-here HTTP/1.0\r\n\r\n");
    EXPECT_NE(LineWith(six, "HTTP/1.0 404"), "");
  }
  web.Change([](ExtendedSettings& settings) { settings.bindIpv6 = false; });
  LineClient six(web.webPort(), "", "::1");
  EXPECT_FALSE(six.connected());
  LineClient four(web.webPort());
  EXPECT_TRUE(four.connected());
}

TEST(WebPage, TheFolderBesideTheProgramsIsServed) {
  WebEngine web;
  const uint16_t port = web.webPort();
  HttpAnswer page = Fetch(port, http::verb::get, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  EXPECT_NE(page.policy.find("default-src 'self'"), std::string::npos);
  struct Case {
    http::verb verb;
    const char* target;
    int status;
  } cases[] = {
      {http::verb::get, "/app.js", 200},
      {http::verb::head, "/", 200},
      {http::verb::get, "/../CMakeCache.txt", 404},
      {http::verb::get, "/directory", 404},  // a WebSocket endpoint, not a file
      {http::verb::post, "/", 405},
  };
  for (const Case& c : cases) EXPECT_EQ(Fetch(port, c.verb, c.target).status, c.status) << c.target;
}

}  // namespace
}  // namespace tarvelon::testing

namespace tarvelon::testing {
namespace {

// --- TLS ----------------------------------------------------------------------------------

const std::string kGatewayDir = TARVELON_GATEWAY_TEST_DIR;

// A self-signed certificate for localhost and 127.0.0.1, made now.
bool MakeCertificate(const TempDir& dir, const std::string& name) {
  return RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                     "-subj", "/CN=localhost", "-addext",
                     "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                     dir.File(name + ".key"), "-out", dir.File(name + ".pem")},
                    dir.File(name + ".log")) == 0;
}

// A chat slot on the TLS chat port, registered as the MSN chat control
// does as `nick` and in `room`.
bool JoinOverTls(TlsLineClient& client, uint16_t port, const std::string& nick,
                 const std::string& room) {
  if (!client.Connect(port)) return false;
  client.Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"
              "AUTH GateKeeper S :GKSSP\r\nNICK " + nick + "\r\n");
  if (client.ReadUntil(" 422 " + nick + " ").empty()) return false;
  client.Send("JOIN " + room + "\r\n");
  return !client.ReadUntil(" 366 " + nick + " ").empty();
}

// One line cap for every transport, the setting line_length: a line up to
// the cap (CR LF included) goes on as it is; a longer one is cut there, the
// rest of it is dropped, and its sender gets one 417 for it (and none for
// the line that fits). Also with a cap other than the default. (A room
// message keeps its first 255 characters in any case.)
TEST(InputLimits, OneLineCapForTcpWebSocketAndTls) {
  TempDir keys;
  const bool tls = HaveProgram("openssl") && MakeCertificate(keys, "server");
  WebEngine web;
  LiveEngine& engine = web.live();
  for (const size_t cap : {kMaxLineBytes, size_t{1024}}) {
    SCOPED_TRACE("line_length " + std::to_string(cap));
    web.Change([&](ExtendedSettings& s) {
      s.lineLength = static_cast<int>(cap);
      if (tls) {
        s.tlsCertificate = keys.File("server.pem");
        s.tlsKey = keys.File("server.key");
      }
    });
    ASSERT_TRUE(CreateRoomOnDirectory(engine, "#cap"));
    LineClient watcher(engine.chatPort());
    ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#cap"));
    const std::string prefix = "PRIVMSG #cap :";
    const std::string fits = prefix + std::string(cap - 2 - prefix.size(), 'f');
    const std::string tooLong = prefix + std::string(cap + cap / 2, 'l');

    LineClient tcp(engine.chatPort());
    ASSERT_TRUE(JoinAsMsnWatcher(tcp, "#cap", "tcpcap"));
    WebClient browser;
    ASSERT_TRUE(JoinOverWebSocket(browser, web.webPort(), "wscap", "#cap"));
    TlsLineClient secure;
    if (tls) {
      ASSERT_TRUE(JoinOverTls(secure, web.tlsChatPort(), "tlscap", "#cap"));
    }
    struct Case {
      const char* nick;
      std::function<void(const std::string&)> send;
      std::function<std::string(const std::string&, std::chrono::milliseconds)> waitFor;
    } cases[] = {
        {"tcpcap", [&](const std::string& line) { tcp.Send(line + "\r\n"); },
         [&](const std::string& needle, auto wait) { return LineWith(tcp, needle, wait); }},
        {"wscap", [&](const std::string& line) { browser.SendText(line); },
         [&](const std::string& needle, auto wait) { return browser.ReadUntil(needle, wait); }},
        // The line and its end in separate writes, as a TLS record each.
        {"tlscap",
         [&](const std::string& line) {
           secure.Send(line);
           secure.Send("\r\n");
         },
         [&](const std::string& needle, auto wait) { return secure.ReadUntil(needle, wait); }},
    };
    auto said = [&] { return LineWith(watcher, " PRIVMSG #cap :"); };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.nick);
      if (std::string_view(c.nick) == "tlscap" && !tls) continue;  // no openssl to make a key
      const std::string from = ":" + std::string(c.nick) + "!";
      c.send(fits);
      std::string seen = said();
      EXPECT_TRUE(seen.starts_with(from) && seen.ends_with(" :" + std::string(255, 'f'))) << seen;
      c.send(tooLong);
      c.send(prefix + "after");
      seen = said();
      EXPECT_TRUE(seen.starts_with(from) && seen.ends_with(" :" + std::string(255, 'l'))) << seen;
      EXPECT_TRUE(said().ends_with(prefix + "after"));
      const std::string answer = c.waitFor(" 417 ", 3s);
      EXPECT_NE(answer.find(" 417 " + std::string(c.nick) + " :Input line was too long"),
                std::string::npos)
          << answer;
      EXPECT_EQ(c.waitFor(" 417 ", 300ms), "") << "a second 417";
    }
  }
}

// A browser's frame as it sends it: final, text, masked.
std::string MaskedTextFrame(const std::string& payload) {
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  std::string frame = "\x81";
  frame += static_cast<char>(0x80 | payload.size());  // the lines here are short
  frame.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

// Reads that end mid-frame or hold several lines: nothing stalls, nothing
// is lost, whatever the pass waits for.
TEST(Gateway, APartialFrameAndSeveralLinesInOneTlsRecordAreAllHandled) {
  TempDir keys;
  const bool tls = HaveProgram("openssl") && MakeCertificate(keys, "server");
  WebEngine web;
  LiveEngine& engine = web.live();
  if (tls) {
    web.Change([&](ExtendedSettings& s) {
      s.tlsCertificate = keys.File("server.pem");
      s.tlsKey = keys.File("server.key");
    });
  }
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#split"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#split"));

  WebClient browser;
  ASSERT_TRUE(JoinOverWebSocket(browser, web.webPort(), "wssplit", "#split"));
  const std::string split = MaskedTextFrame("PRIVMSG #split :split frame");
  browser.SendRaw(split.substr(0, 9));
  std::this_thread::sleep_for(200ms);  // the server reads the half alone
  browser.SendRaw(split.substr(9) + MaskedTextFrame("PRIVMSG #split :sent with its end"));
  EXPECT_NE(LineWith(watcher, "PRIVMSG #split :split frame"), "");
  EXPECT_NE(LineWith(watcher, "PRIVMSG #split :sent with its end"), "");

  if (!tls) GTEST_SKIP() << "openssl is not installed: TLS not tried";
  TlsLineClient secure;
  ASSERT_TRUE(JoinOverTls(secure, web.tlsChatPort(), "tlssplit", "#split"));
  // Unknown commands, since each is answered (421).
  secure.Send("FIRSTX\r\nPRIVMSG #split :in the record\r\nSECONDX\r\nTHIRDX\r\n");
  for (const std::string command : {"FIRSTX", "SECONDX", "THIRDX"}) {
    const std::string answer = secure.ReadUntil(" 421 ");
    EXPECT_NE(answer.find(command), std::string::npos) << answer;  // each, in order
  }
  EXPECT_NE(LineWith(watcher, "PRIVMSG #split :in the record"), "");
}

// One overflow rule for every transport: a member that stops reading is
// dropped with "SendQ exceeded" once its unsent output passes 1 MiB, and the
// room goes on without it.
TEST(SendQueue, AMemberThatStopsReadingIsDroppedOnEveryTransport) {
  TempDir keys;
  const bool tls = HaveProgram("openssl") && MakeCertificate(keys, "server");
  WebEngine web;
  LiveEngine& engine = web.live();
  web.Change([&](ExtendedSettings& s) {
    s.floodRate = 0;
    if (tls) {
      s.tlsCertificate = keys.File("server.pem");
      s.tlsKey = keys.File("server.key");
    }
  });
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#slow"));
  LineClient sender(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(sender, "#slow", "sender"));
  WebClient browser;
  ASSERT_TRUE(JoinOverWebSocket(browser, web.webPort(), "wsslow", "#slow"));
  browser.ShrinkReceiveBuffer();
  TlsLineClient secure;
  if (tls) {
    ASSERT_TRUE(JoinOverTls(secure, web.tlsChatPort(), "tlsslow", "#slow"));
    secure.ShrinkReceiveBuffer();
  }
  const int members = tls ? 3 : 2;
  ASSERT_EQ(web.chatUsers(), members);
  // Far more than 1 MiB and what the kernel's buffers hold for each reader.
  const std::string line = "PRIVMSG #slow :" + std::string(255, 'x') + "\r\n";
  std::string burst;
  for (int i = 0; i < 500; ++i) burst += line;
  for (int round = 0; round < 48 && web.chatUsers() > 1; ++round) sender.Send(burst);
  EXPECT_TRUE(WaitFor([&] { return web.chatUsers() == 1; }, 10s)) << engine.Alerts();
  const std::string alerts = engine.Alerts();
  size_t dropped = 0;
  for (size_t at = alerts.find("SendQ exceeded"); at != std::string::npos;
       at = alerts.find("SendQ exceeded", at + 1)) {
    ++dropped;
  }
  EXPECT_EQ(dropped, static_cast<size_t>(members - 1)) << alerts;
  LineClient next(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(next, "#slow", "next"));
  sender.Send("PRIVMSG #slow :still here\r\n");
  EXPECT_NE(LineWith(next, "PRIVMSG #slow :still here", 10s), "");
}

TEST(Tls, ASelfSignedCertificateServesChatOverTlsAndWss) {
  if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  TempDir keys;
  ASSERT_TRUE(MakeCertificate(keys, "server")) << keys.Read("server.log");
  WebEngine web;
  LiveEngine& engine = web.live();
  web.Change([&](ExtendedSettings& s) {
    s.tlsCertificate = keys.File("server.pem");
    s.tlsKey = keys.File("server.key");
  });
  ASSERT_NE(web.tlsChatPort(), 0) << engine.Alerts();
  if (HasIpv6Loopback()) {
    LineClient six(web.tlsChatPort(), "", "::1");  // its IPv6 twin listens on the same port
    EXPECT_TRUE(six.connected());
  }
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#tls"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#tls"));

  TempDir out;
  ChildProcess python({"/usr/bin/python3", kGatewayDir + "/tls_client.py", keys.File("server.pem"),
                       std::to_string(web.tlsChatPort()), std::to_string(web.webPort()), "#tls"},
                      out.File("python.txt"));
  ASSERT_TRUE(python.started());
  for (const std::string way : {"tls", "wss"}) {
    SCOPED_TRACE(way);
    const std::string nick = way + "user";
    ASSERT_NE(LineWith(watcher, "PRIVMSG #tls :hello over " + way + " \xE9"), "")
        << out.Read("python.txt");
    watcher.Send("PRIVMSG #tls :hi " + nick + "\r\n");
    EXPECT_NE(LineWith(watcher, ":" + nick + "!"), "");  // its QUIT
  }
  EXPECT_EQ(python.Wait(20s), 0) << out.Read("python.txt");
  EXPECT_NE(out.Read("python.txt").find("tls version TLSv1.3"), std::string::npos);
}

// The SHA-256 fingerprint of a PEM certificate file, or of the certificate
// the TLS port at `port` serves; "" when openssl could not tell.
std::string Fingerprint(const TempDir& dir, const std::string& source) {
  const std::string out = dir.File("fingerprint.txt");
  if (RunCommand({"sh", "-c", source + " | openssl x509 -noout -fingerprint -sha256"}, out) != 0) {
    return "";
  }
  return dir.Read("fingerprint.txt");
}

// A certificate replaced on disk and tarvelon.toml read again (what SIGHUP
// does) is served to the next TLS client; the listener stays open meanwhile.
TEST(Tls, AReloadServesTheReplacedCertificateToTheNextClient) {
  if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  TempDir keys;
  ASSERT_TRUE(MakeCertificate(keys, "one"));
  ASSERT_TRUE(MakeCertificate(keys, "two"));
  keys.Write("server.pem", keys.Read("one.pem"));
  keys.Write("server.key", keys.Read("one.key"));
  WebEngine web;
  LiveEngine& engine = web.live();
  const std::string settings = "tls_certificate = \"" + keys.File("server.pem") +
                               "\"\ntls_key = \"" + keys.File("server.key") + "\"\n";
  web.Change([&](ExtendedSettings& s) {
    s.tlsCertificate = keys.File("server.pem");
    s.tlsKey = keys.File("server.key");
  });
  const uint16_t port = web.tlsChatPort();
  ASSERT_NE(port, 0) << engine.Alerts();
  const std::string served = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                             " -servername localhost </dev/null 2>/dev/null";
  const std::string one = Fingerprint(keys, "cat " + keys.File("one.pem"));
  const std::string two = Fingerprint(keys, "cat " + keys.File("two.pem"));
  ASSERT_FALSE(one.empty());
  ASSERT_NE(one, two);
  EXPECT_EQ(Fingerprint(keys, served), one);

  keys.Write("server.pem", keys.Read("two.pem"));
  keys.Write("server.key", keys.Read("two.key"));
  std::ofstream(engine.server().config().dataFolder + "/tarvelon.toml") << settings;
  engine.Call([&] { engine.server().ReloadSettings(); });
  EXPECT_EQ(web.tlsChatPort(), port);
  EXPECT_EQ(Fingerprint(keys, served), two) << engine.Alerts();
  EXPECT_NE(engine.Alerts().find("were read again and are in force"), std::string::npos);
}

// weechat, as docs/CLIENTS.md tells its users: TLS with the certificate pinned
// (Debian 12's weechat 3.8 still names the options ssl, 4.0 and later tls).
TEST(Tls, WeechatChatsOverTlsWithThePinnedCertificate) {
  if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  if (!Weechat::Installed()) GTEST_SKIP() << "weechat-headless with its fifo plugin is not installed";
  TempDir keys;
  ASSERT_TRUE(MakeCertificate(keys, "server"));
  ASSERT_EQ(RunCommand({"openssl", "x509", "-in", keys.File("server.pem"), "-noout",
                        "-fingerprint", "-sha256"},
                       keys.File("fingerprint.txt")),
            0);
  std::string fingerprint = keys.Read("fingerprint.txt");
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
  std::erase_if(fingerprint, [](char c) { return c == ':' || c == '\n'; });

  WebEngine web;
  LiveEngine& engine = web.live();
  web.Change([&](ExtendedSettings& s) {
    s.tlsCertificate = keys.File("server.pem");
    s.tlsKey = keys.File("server.key");
  });
  ASSERT_TRUE(CreateRoomOnDirectory(engine, "#weetls"));
  LineClient watcher(engine.chatPort());
  ASSERT_TRUE(JoinAsMsnWatcher(watcher, "#weetls"));

  TempDir home;
  Weechat weechat(home, "/server add t 127.0.0.1/" + std::to_string(web.tlsChatPort()) +
                            ";/set irc.server.t.ssl on;/set irc.server.t.ssl_fingerprint " +
                            fingerprint + ";/set irc.server.t.nicks weetls;" +
                            "/set irc.server.t.autojoin #weetls;/set irc.server.t.autoreconnect off;"
                            "/connect t");
  ASSERT_TRUE(weechat.Ready());
  ASSERT_NE(LineWith(watcher, ":weetls!"), "") << home.Read("logs/irc.server.t.weechatlog");
  const std::string channelLog = weechat.Log("irc.t.#weetls");
  ASSERT_TRUE(FileGets(channelLog, "has joined #weetls"));
  EXPECT_TRUE(weechat.Command("irc.t.#weetls", "hello over tls from weechat"));
  EXPECT_NE(LineWith(watcher, "PRIVMSG #weetls :hello over tls from weechat"), "");
  watcher.Send("PRIVMSG #weetls :hi weetls\r\n");
  EXPECT_TRUE(FileGets(channelLog, "hi weetls"));
  EXPECT_TRUE(weechat.Command("irc.server.t", "/quit weechat done"));
  EXPECT_NE(LineWith(watcher, " QUIT :weechat done"), "");
  EXPECT_EQ(weechat.Wait(10s), 0);
}

TEST(Tls, AnUnusableCertificateIsNamedAndThePlainListenersStillStart) {
  if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  TempDir keys;
  ASSERT_TRUE(MakeCertificate(keys, "one"));
  ASSERT_TRUE(MakeCertificate(keys, "two"));
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
    std::string alert;
  } cases[] = {
      {"missing certificate", keys.File("none.pem"), keys.File("one.key"),
       "The TLS certificate " + keys.File("none.pem") + " cannot be used"},
      {"missing key", keys.File("one.pem"), keys.File("none.key"),
       "The TLS key " + keys.File("none.key") + " cannot be used"},
      {"key of another certificate", keys.File("one.pem"), keys.File("two.key"),
       "The TLS key " + keys.File("two.key")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebEngine web;
    web.Change([&](ExtendedSettings& s) {
      s.tlsCertificate = c.certificate;
      s.tlsKey = c.key;
    });
    EXPECT_NE(web.live().Alerts().find(c.alert), std::string::npos) << web.live().Alerts();
    EXPECT_EQ(web.tlsChatPort(), 0);
    ASSERT_NE(web.webPort(), 0);
    EXPECT_EQ(Fetch(web.webPort(), http::verb::get, "/").status, 200);
    LineClient chat(web.live().chatPort());
    EXPECT_TRUE(chat.connected());
  }
}

TEST(Tls, NoCertificateMeansNoTlsListenerAndNoAlert) {
  WebEngine web;
  EXPECT_EQ(web.tlsChatPort(), 0);
  EXPECT_NE(web.webPort(), 0);
  EXPECT_EQ(web.live().Alerts().find("TLS"), std::string::npos);
}

}  // namespace
}  // namespace tarvelon::testing

namespace tarvelon::testing {
namespace {

// --- The page in a real browser --------------------------------------------------------------

// What browser_chat.py needs and this machine lacks; "" when nothing.
std::string BrowserMissing() {
  for (const char* program : {"/usr/bin/chromium", "/usr/bin/chromedriver"}) {
    if (!HaveProgram(program)) return std::string(program) + " is not installed";
  }
  if (std::system("/usr/bin/python3 -c 'import selenium' 2>/dev/null") != 0) {
    return "python3-selenium is not installed";
  }
  return "";
}

// tarvelon_live_server with the web page: a server in a process of its own,
// which a test can kill as an operator's machine might.
class ServerProcess {
 public:
  ServerProcess(const TempDir& out, const std::string& name, int webPort)
      : log_(out.File(name + ".txt")),
        process_({ExecutableFolder() + "/tarvelon_live_server", "--web-port",
                  std::to_string(webPort)},
                 log_) {}
  ~ServerProcess() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // True once it serves; then the ports and the data folder are known.
  bool Ready() {
    if (!process_.started() || !FileGets(log_, "web port ", 10s)) return false;
    std::ifstream log(log_);
    std::string line;
    while (std::getline(log, line)) {
      for (auto [label, port] : {std::pair{"directory port ", &dirPort},
                                 std::pair{"chat port ", &chatPort}, std::pair{"web port ", &webPort}}) {
        if (line.starts_with(label)) *port = std::stoi(line.substr(std::strlen(label)));
      }
      if (line.starts_with("data folder ")) folder_ = line.substr(12);
    }
    return webPort != 0 && !folder_.empty();
  }
  std::string Alerts() const {
    std::ifstream file(folder_ + "/alerts.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  void Kill() { process_.Signal(SIGKILL); }
  int Stop() { return process_.Signal(SIGTERM); }

  int dirPort = 0;
  int chatPort = 0;
  int webPort = 0;

 private:
  std::string log_;
  ChildProcess process_;
  std::string folder_;  // left behind by a killed server
};

TEST(WebPage, BrowserUsersGoFromNicknameToRoomAndBackInAfterTheServerIsKilled) {
  if (const std::string missing = BrowserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  TempDir out;
  auto server = std::make_unique<ServerProcess>(out, "server", 0);
  ASSERT_TRUE(server->Ready()) << out.Read("server.txt");
  // docs/screenshots.sh asks for the pictures in docs/images.
  const char* shots = std::getenv("TARVELON_SCREENSHOT_DIR");
  ChildProcess python({"/usr/bin/python3", kGatewayDir + "/browser_chat.py",
                       std::to_string(server->webPort), std::to_string(server->chatPort),
                       std::to_string(server->dirPort), shots ? shots : out.File("shots")},
                      out.File("browser.txt"));
  ASSERT_TRUE(python.started());
  // Half-way the script asks for the server to be killed and started again.
  ASSERT_TRUE(WaitFor([&] { return out.Read("browser.txt").find("restart the server now") !=
                                   std::string::npos ||
                               out.Read("browser.txt").find("browser test failed") !=
                                   std::string::npos; },
                      150s));
  ASSERT_EQ(out.Read("browser.txt").find("browser test failed"), std::string::npos)
      << out.Read("browser.txt");
  EXPECT_NE(server->Alerts().find("alice (127.0.0.1) created room %#WebRoom"), std::string::npos);
  const int webPort = server->webPort;
  server->Kill();
  server = std::make_unique<ServerProcess>(out, "server-again", webPort);
  ASSERT_TRUE(server->Ready()) << out.Read("server-again.txt");
  EXPECT_EQ(python.Wait(120s), 0) << out.Read("browser.txt");
  EXPECT_NE(out.Read("browser.txt").find("all seen"), std::string::npos) << out.Read("browser.txt");
  // The page made the room again in the new server, in its category.
  EXPECT_NE(server->Alerts().find("alice (127.0.0.1) created room %#WebRoom"), std::string::npos)
      << server->Alerts();
  EXPECT_EQ(server->Stop(), 0);
}

TEST(WebPage, WithTheStrictDialectThePageListsNoRoomsAndStillMakesOne) {
  if (const std::string missing = BrowserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  WebEngine web;
  web.Change([](ExtendedSettings& s) { s.strictDialect = true; });
  AddGeneralCategory(web.live());
  TempDir out;
  ChildProcess python({"/usr/bin/python3", kGatewayDir + "/browser_chat.py", "--strict",
                       std::to_string(web.webPort())},
                      out.File("browser.txt"));
  ASSERT_TRUE(python.started());
  EXPECT_EQ(python.Wait(60s), 0) << out.Read("browser.txt");
  EXPECT_NE(out.Read("browser.txt").find("all seen"), std::string::npos) << out.Read("browser.txt");
}

// --- Admission ----------------------------------------------------------------------------

const std::string kUpgradeRequest =
    "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Sockets that hold no slot yet count against their address from their
// accept: beyond the limit they are closed at once, and other addresses are
// served as before.
TEST(Admission, SilentWebSocketsOfOneAddressAreCountedFromTheirAccept) {
  WebEngine web;
  LiveEngine& engine = web.live();
  web.Change([](ExtendedSettings& s) {
    s.connectionsPerAddress = 3;
    s.limitLoopback = true;
  });
  std::vector<std::unique_ptr<LineClient>> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(std::make_unique<LineClient>(web.webPort(), "127.0.0.9"));
  }
  for (int i = 3; i < 8; ++i) EXPECT_TRUE(silent[i]->WaitClosed(2s)) << i;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(silent[i]->WaitClosed(100ms)) << i;
  EXPECT_NE(engine.Alerts().find("A client could not connect: Too many connections from 127.0.0.9"),
            std::string::npos);

  // They count on the chat port too; another address is served.
  LineClient same(engine.chatPort(), "127.0.0.9");
  EXPECT_NE(LineWith(same, "Too many connections from your address", 3s), "");
  LineClient other(engine.chatPort(), "127.0.0.20");
  other.Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"
             "AUTH GateKeeper S :GKSSP\r\nNICK other\r\n");
  EXPECT_NE(LineWith(other, " 422 other ", 5s), "");

  // A socket that ends gives its place back.
  silent[0]->Close();
  EXPECT_TRUE(WaitFor([&] {
    LineClient next(web.webPort(), "127.0.0.9");
    return !next.WaitClosed(200ms);
  }));
}

// From its accept a web socket has web_session_timeout to upgrade or end,
// whether it is silent or keeps asking for pages on a kept-alive connection.
TEST(Admission, AWebSessionEndsAtItsTotalTimeHoweverItKeepsAlive) {
  WebEngine web;
  web.Change([](ExtendedSettings& s) { s.webSessionTimeout = 1; });
  struct Case {
    const char* name;
    const char* request;  // sent every 200 ms; "" for none
  } cases[] = {{"silent", ""},
               {"keep-alive", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}};
  for (const Case& c : cases) {
    LineClient client(web.webPort());
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < 4s) {
      if (*c.request) client.Send(c.request);
      closed = client.WaitClosed(200ms);
    }
    EXPECT_TRUE(closed) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << c.name;
  }
}

// A TLS chat socket that never ends its handshake is closed at the same
// time, by the connection's own close (not the stream's expiry, which would
// close the descriptor under an output worker writing to it).
TEST(Admission, ATlsChatHandshakeEndsAtTheSessionTime) {
  if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  TempDir keys;
  ASSERT_TRUE(MakeCertificate(keys, "server")) << keys.Read("server.log");
  WebEngine web;
  web.Change([&](ExtendedSettings& s) {
    s.webSessionTimeout = 1;
    s.tlsCertificate = keys.File("server.pem");
    s.tlsKey = keys.File("server.key");
  });
  ASSERT_NE(web.tlsChatPort(), 0) << web.live().Alerts();
  for (const char* start : {"", "\x16\x03\x01"}) {  // silent; a handshake begun
    LineClient client(web.tlsChatPort());
    if (*start) client.Send(start);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.WaitClosed(4s)) << (*start ? "begun" : "silent");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  }
}

// Stop Service ends the gateway's sockets that hold no slot yet; one that
// would finish its upgrade or handshake afterwards gets no slot.
TEST(Admission, StopServiceEndsTheSocketsWithoutASlot) {
  const bool tls = HaveProgram("openssl");
  TempDir keys;
  WebEngine web;
  LiveEngine& engine = web.live();
  if (tls && MakeCertificate(keys, "server")) {
    web.Change([&](ExtendedSettings& s) {
      s.tlsCertificate = keys.File("server.pem");
      s.tlsKey = keys.File("server.key");
    });
  }
  LineClient upgrading(web.webPort());
  std::optional<LineClient> handshaking;
  if (web.tlsChatPort() != 0) handshaking.emplace(web.tlsChatPort());
  std::this_thread::sleep_for(200ms);  // accepted
  engine.Call([&] { engine.server().StopService(); });
  upgrading.Send(kUpgradeRequest);
  EXPECT_TRUE(upgrading.WaitClosed(2s));
  if (handshaking) {
    EXPECT_TRUE(handshaking->WaitClosed(2s));
  }
  engine.Call([&] { engine.server().StartService(); });
  EXPECT_EQ(web.chatUsers(), 0);

  // And the service, started again, upgrades as before.
  LineClient fresh(web.webPort());
  fresh.Send(kUpgradeRequest);
  EXPECT_NE(LineWith(fresh, "HTTP/1.1 101", 3s), "");
  EXPECT_TRUE(WaitFor([&] { return web.chatUsers() == 1; }));
}

}  // namespace
}  // namespace tarvelon::testing
