/*
 * Tests the Services link over real loopback sockets, with the test itself playing the Services
 * program. ConnectServices opens the control link, reads the greeting, then opens the pipe; after
 * that a test writes lines on one link and reads the effect on the other, at a chat client, or in
 * the alerts and the debug trace. Engine state is reached through engine_.Call, and results that
 * arrive later are polled with WaitFor. Other tests cover lost links, refused connections, a
 * missing Services program and a port that is already taken.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "services/services_link.h"
#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::LiveEngine;
using testing::WaitFor;

// ReadLine gives lines without their line end, so the trace check adds CR LF to this text again.
const std::string kGreeting = "VER tarvelonServer 0.1.1.20031107[1732-6GMT]";

// The engine with the test acting as the Services program.
class ServicesLinkTest : public ::testing::Test {
 protected:
  // Use this only inside an engine_.Call lambda; the three helpers below wrap it for use from the
  // test body.
  ServicesLink& link() { return engine_.engine().services(); }
  uint16_t controlPort() { return engine_.Call([this] { return link().ControlPort(); }); }
  uint16_t pipePort() { return engine_.Call([this] { return link().PipePort(); }); }
  bool Available() { return engine_.Call([this] { return link().ServicesAvailable(); }); }

  // Connects both links and reads the greeting.
  void ConnectServices() {
    // Assigning a new client drops the previous one, so this can be called again after the links
    // were lost.
    control_ = std::make_unique<LineClient>(controlPort());
    ASSERT_TRUE(control_->connected()) << controlPort() << "\n" << engine_.Alerts();
    ASSERT_EQ(control_->ReadLine(), kGreeting);
    pipe_ = std::make_unique<LineClient>(pipePort());
    ASSERT_TRUE(pipe_->connected());
    // A connect succeeds on this side before the server has accepted it, so wait until the server
    // counts both links as up.
    ASSERT_TRUE(WaitFor([this] { return Available(); }));
  }

  // A chat connection whose slot is filled in as a registered client.
  std::unique_ptr<LineClient> ChatClient(int slot, const std::string& nick,
                                         const std::string& room = "") {
    auto client = std::make_unique<LineClient>(engine_.chatPort());
    // The slot must be the one the server assigns: 1 for the first chat connection of a test, 2
    // for the second.
    EXPECT_TRUE(WaitFor([&] {
      return engine_.Call([&] { return engine_.server().st.ChatClients[slot].InUse; });
    }));
    engine_.Call([&] {
      Server& s = engine_.server();
      ClientRecord& c = s.st.ChatClients[slot];
      // The fields are set directly instead of through NICK and USER, so the client gets no
      // welcome lines and the first line it reads belongs to the test.
      s.SetChatNick(slot, nick);
      c.Ident = nick + "@GateKeeper";
      if (!room.empty()) {
        int index = s.FindRoom(room);
        if (index == 0) {
          index = s.FindFreeRoom();
          s.NameRoom(index, room);
        }
        ++s.st.Rooms[index].Members;
        s.SetChatRoom(slot, room, static_cast<int16_t>(index));
      }
    });
    return client;
  }

  // How often the supervision has reopened the listeners.
  size_t Reopened() {
    std::string trace = engine_.Debug();
    size_t count = 0;
    // Each search resumes one character past the last hit, so every occurrence counts once.
    for (size_t at = trace.find(kRetrying); at != std::string::npos;
         at = trace.find(kRetrying, at + 1)) {
      ++count;
    }
    return count;
  }
  static constexpr const char* kRetrying = "** Services disconnected, retrying...";

  LiveEngine engine_;
  std::unique_ptr<LineClient> control_;
  std::unique_ptr<LineClient> pipe_;
};

TEST_F(ServicesLinkTest, GreetingFirstAndNoSecondConnectionWhileLinked) {
  ConnectServices();
  EXPECT_NE(engine_.Alerts().find("Services are now running"), std::string::npos);
  // The trace keeps the line end, so the match also proves that nothing follows the greeting on
  // that line.
  EXPECT_NE(engine_.Debug().find("SERVICES-> " + kGreeting + "\r\n"), std::string::npos);
}

// Binds 127.0.0.1:port as another program would; the error, 0 when bound.
int BindError(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // errno is saved at once, since close below could overwrite it.
  int error = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  // Linux can let two sockets with SO_REUSEADDR bind the same port while neither listens, so only
  // a successful listen shows that the port is free.
  if (error == 0 && ::listen(fd, 1) != 0) error = errno;
  ::close(fd);
  return error;
}

TEST_F(ServicesLinkTest, TheListenersStayBoundWhileLinkedAndASecondConnectionIsClosed) {
  ConnectServices();
  for (uint16_t port : {controlPort(), pipePort()}) {
    // Nobody else can take the port and wait there for a restarted Services.
    EXPECT_EQ(BindError(port), EADDRINUSE) << port;
    LineClient second(port);
    // The system may complete the connection before the server turns it away, so both a failed
    // connect and a quick close are accepted.
    if (second.connected()) {
      EXPECT_TRUE(second.WaitClosed(2s)) << port;
    }
  }
  // The link itself is untouched.
  control_->Send("BROADCAST C :x\r\n");
  EXPECT_TRUE(Available());
  EXPECT_NE(engine_.Alerts().find("was refused: the link is already connected."),
            std::string::npos);
}

TEST_F(ServicesLinkTest, AQueueBeyondItsLimitDropsTheLinksWithAnAlert) {
  ConnectServices();
  engine_.Call([this] {
    // Starts from the current settings so that only the queue limit changes.
    ExtendedSettings settings = engine_.server().extended();
    settings.servicesQueueKib = 64;
    engine_.server().SetExtendedSettings(settings);
  });
  // Services stops reading; a heartbeat-sized message is never traced.
  const std::string message = "PING " + std::string(64 * 1024, 'x') + "\r\n";
  // Each message is 64 KiB plus 7 bytes, so 200 of them make about 12.5 MiB. The socket buffers
  // take the first ones, and only what they cannot hold waits in the queue, so the number of
  // rounds needed varies. The loop stops as soon as the link is dropped.
  for (int i = 0; i < 200 && Available(); ++i) {
    engine_.Call([&] { link().SendToServices(message); });
  }
  EXPECT_FALSE(Available());
  EXPECT_NE(engine_.Alerts().find("KiB waited for Services on its control link"),
            std::string::npos);
  // The listeners come back for the next Services.
  EXPECT_TRUE(WaitFor([this] {
    return engine_.Call([this] { return link().ControlState() == LoopbackLink::State::Listening; });
  }, 3s));
}

TEST_F(ServicesLinkTest, APingUnansweredForTheTimeoutDropsTheLinks) {
  ConnectServices();
  engine_.Call([this] {
    ExtendedSettings settings = engine_.server().extended();
    settings.servicesPingTimeout = 1;
    engine_.server().SetExtendedSettings(settings);
    // The short period makes PINGs frequent, so that the one-second timeout alone decides when the
    // link drops.
    link().SetHeartbeatPeriod(50ms);
  });
  // Answered, the link stays up beyond the timeout.
  const auto answeredUntil = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < answeredUntil) {
    // Reading for at most 200 ms keeps the loop checking its end time. It runs 2.5 s, more than
    // twice the timeout, and from then on nobody answers.
    if (control_->ReadLine(200ms) == "PING") control_->Send("PONG\r\n");
  }
  EXPECT_TRUE(Available());
  EXPECT_EQ(engine_.Alerts().find("unanswered"), std::string::npos);
  // Unanswered, it is dropped and the listeners reopen.
  EXPECT_TRUE(WaitFor([this] { return !Available(); }, 4s));
  EXPECT_NE(engine_.Alerts().find("Services left a PING unanswered for 1 s"), std::string::npos);
  EXPECT_TRUE(WaitFor([this] {
    return engine_.Call([this] { return link().ControlState() == LoopbackLink::State::Listening; });
  }, 3s));
}

TEST_F(ServicesLinkTest, HeartbeatIsSentButNeverTraced) {
  ConnectServices();
  engine_.Call([this] { link().SetHeartbeatPeriod(30ms); });
  EXPECT_EQ(control_->ReadLine(), "PING");
  // A second PING shows that the heartbeat repeats.
  EXPECT_EQ(control_->ReadLine(), "PING");
  control_->Send("PONG\r\n");
  // This is not the heartbeat itself but begins with the same letters; the check below expects it
  // to be left out of the trace too.
  engine_.Call([this] { link().SendToServices("PINGS too\r\n"); });
  std::string trace = engine_.Debug();
  EXPECT_EQ(trace.find("PING"), std::string::npos);
  EXPECT_EQ(trace.find("PONG"), std::string::npos);
}

TEST_F(ServicesLinkTest, OperIsForwardedWholeButTracedWithoutThePassword) {
  ConnectServices();
  engine_.Call([this] { link().SendToServices("OPER C alice admin s3cret-pw\r\n"); });
  EXPECT_EQ(control_->ReadLine(), "OPER C alice admin s3cret-pw");
  // The traced line ends right after the account name, the fourth word, while the link above
  // received all five.
  EXPECT_NE(engine_.Debug().find("SERVICES-> OPER C alice admin\r\n"), std::string::npos);
  EXPECT_EQ(engine_.Debug().find("s3cret"), std::string::npos);
  EXPECT_EQ(engine_.Alerts().find("s3cret"), std::string::npos);
}

TEST_F(ServicesLinkTest, TwoMessagesInOneReadAreBothHandled) {
  ConnectServices();
  auto alice = ChatClient(1, "alice", "%#Lobby");
  // Both messages go out in one send. The second must not be lost or taken as part of the first
  // one's last field.
  control_->Send("OPEROK C alice 'Alice 3\r\nBROADCAST C :hello rooms\r\n");
  auto lines = alice->ReadUntil("NOTICE");
  ASSERT_FALSE(lines.empty());
  // The mode change still names alice, while the 381 below is addressed to the new nickname
  // 'Alice, so the order of these lines matters.
  EXPECT_EQ(lines.front(), ":alice!alice@GateKeeper MODE %#Lobby +a alice");
  EXPECT_EQ(lines.back(), ":chat.test NOTICE %#Lobby :hello rooms");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      ":chat.test 381 'Alice :You are now an IRC Operator"),
            lines.end());
}

// A message cut by a read boundary is still one message on both links; a
// last message without a line end is handed on once nothing more comes.
TEST_F(ServicesLinkTest, MessagesCutAcrossReadsArriveWhole) {
  ConnectServices();
  auto alice = ChatClient(1, "alice", "%#Lobby");
  auto bob = ChatClient(2, "bob");
  struct Cut {
    LineClient* link;
    std::string first, second;
    LineClient* reader;
    std::string expected;
  };
  // Each row gives the link written to, the two pieces, and the chat client that must read the
  // expected line next. Bob is in no room, so the broadcast of the first row does not reach him
  // and cannot upset his later reads.
  const Cut cuts[] = {
      {control_.get(), "BROADCAST C :hel", "lo rooms\r\n", alice.get(),
       ":chat.test NOTICE %#Lobby :hello rooms"},
      {pipe_.get(), "PRIVMSG bob :wel", "come\r\n", bob.get(),
       ":'-Services-!Services@chat.test PRIVMSG bob :welcome"},
      {pipe_.get(), "PRIVMSG bob :no line ", "end", bob.get(),
       ":'-Services-!Services@chat.test PRIVMSG bob :no line end"},
  };
  for (const Cut& cut : cuts) {
    cut.link->Send(cut.first);
    std::this_thread::sleep_for(50ms);  // the server reads the first piece alone
    cut.link->Send(cut.second);
    EXPECT_EQ(cut.reader->ReadLine(), cut.expected) << cut.first;
  }
}

TEST_F(ServicesLinkTest, PipeRepliesAndDeliveries) {
  ConnectServices();
  auto bob = ChatClient(1, "bob");
  // The first line fails because no such room exists, and its 401 returns on the pipe. The second
  // line must still be delivered.
  pipe_->Send("PRIVMSG #nope :x\r\nPRIVMSG bob :welcome\r\n");
  EXPECT_EQ(pipe_->ReadLine(), ":chat.test 401 '-Services- #nope :No such nick/channel");
  EXPECT_EQ(bob->ReadLine(), ":'-Services-!Services@chat.test PRIVMSG bob :welcome");
  engine_.Call([this] { link().SendToPipe(":bob!bob@GateKeeper PRIVMSG '-Services- :help\r\n"); });
  EXPECT_EQ(pipe_->ReadLine(), ":bob!bob@GateKeeper PRIVMSG '-Services- :help");
}

TEST_F(ServicesLinkTest, ErrClosesBothLinksAndTheListenersComeBack) {
  ConnectServices();
  // The ports are noted now because a restarted Services looks for the listeners where they were
  // before.
  uint16_t control = controlPort(), pipe = pipePort();
  control_->Send("err\r\n");
  EXPECT_TRUE(control_->WaitClosed());
  EXPECT_TRUE(pipe_->WaitClosed());
  EXPECT_NE(engine_.Alerts().find("Services has encountered a fatal error and has been shut down."),
            std::string::npos);
  EXPECT_FALSE(Available());
  // Exactly one retry is expected; a link that kept closing and reopening would raise the count
  // above 1.
  EXPECT_TRUE(WaitFor([this] { return Reopened() == 1; }, 3s));
  EXPECT_EQ(controlPort(), control);
  EXPECT_EQ(pipePort(), pipe);
  ConnectServices();
}

TEST_F(ServicesLinkTest, ALinkClosedByServicesIsReopened) {
  ConnectServices();
  pipe_->Close();
  EXPECT_TRUE(control_->WaitClosed(3s));  // the working control link goes too
  // Checked without waiting, so the retry must already be in the trace when the control link is
  // seen closed.
  EXPECT_EQ(Reopened(), 1u);
  ConnectServices();
  control_->Close();
  pipe_->Close();
  EXPECT_TRUE(WaitFor([this] {
    return engine_.Alerts().find("Services are offline.") != std::string::npos;
  }));
  EXPECT_FALSE(Available());
  // The count runs over the whole test, so the second loss brings it to 2.
  EXPECT_TRUE(WaitFor([this] { return Reopened() == 2; }, 3s));
  ConnectServices();
}

TEST_F(ServicesLinkTest, ShutdownServicesAndStartServices) {
  // With the listeners open but nobody connected, the answer is the same success text as for a
  // connected Services. Only after Stop does it change to "already shut down".
  EXPECT_EQ(engine_.Call([this] { return link().ShutdownServices(); }),
            "Services have successfully been shut down.");
  ConnectServices();
  EXPECT_EQ(engine_.Call([this] { return link().ShutdownServices(); }),
            "Services have successfully been shut down.");
  // A connected Services is told to end by this line; the success text alone would not show that
  // it was sent.
  EXPECT_EQ(control_->ReadLine(), "SHUTDOWN");
  // Start Services drops a connected Services without telling it.
  engine_.Call([this] { link().StartServices(); });
  EXPECT_TRUE(control_->WaitClosed());
  EXPECT_TRUE(pipe_->WaitClosed());
  ConnectServices();
  engine_.Call([this] { link().Stop(); });
  EXPECT_EQ(engine_.Call([this] { return link().ShutdownServices(); }),
            "Services is already shut down!");
}

TEST_F(ServicesLinkTest, ChatClientsReachServicesByteExact) {
  ConnectServices();
  LineClient alice(engine_.chatPort());
  alice.Send("NICK alice\r\nUSER alice 0 * :Real\r\n");
  auto lines = alice.ReadUntil("PING :");
  ASSERT_FALSE(lines.empty());
  alice.Send("PONG " + lines.back().substr(5) + "\r\n");
  ASSERT_FALSE(alice.ReadUntil(" 376 alice ").empty());
  // This client logs in for real, so the server chooses its ident and the test has to read it from
  // slot 1 before it can build the expected lines.
  std::string ident = engine_.Call([this] { return engine_.server().st.ChatClients[1].Ident; });
  EXPECT_EQ(control_->ReadLine(), "CONNECT C 1 alice!" + ident + " 127.0.0.1 3");

  // The double space and the control byte must come through unchanged, so the text may not be
  // trimmed or split and joined again.
  alice.Send("PRIVMSG '-Services- :help  me\x01\r\n");
  EXPECT_EQ(pipe_->ReadLine(), ":alice!" + ident + " PRIVMSG '-Services- :help  me\x01");
  alice.Send("OPER admin pw-Zq7\r\n");
  // The server inserts the client's side and nickname: "OPER admin pw-Zq7" becomes "OPER C alice
  // admin pw-Zq7".
  EXPECT_EQ(control_->ReadLine(), "OPER C alice admin pw-Zq7");
  alice.Send("QUIT :bye\r\n");
  EXPECT_EQ(control_->ReadLine(), "DISCONNECT C 1 alice!" + ident + " 127.0.0.1 3");
  EXPECT_EQ(engine_.Debug().find("pw-Zq7"), std::string::npos);
}

// Connects from a child process running as another user; the exit code
// says what it saw: 0 closed without a word, 1 greeted, 2 no answer.
int ConnectAsNobody(uint16_t port) {
  // The child makes only plain system calls and leaves through _exit, so it runs none of the
  // test's or the engine's cleanup.
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Code 3 means the switch failed, and 4 below a failed connect.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) ::_exit(4);
    pollfd p{fd, POLLIN, 0};
    // A closed connection also counts as readable; recv then returns 0, which tells a silent close
    // from a greeting.
    if (::poll(&p, 1, 5000) <= 0) ::_exit(2);
    char buffer[256];
    ::_exit(::recv(fd, buffer, sizeof buffer, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ServicesLinkTest, AnotherUserIsRefusedWithOneAlertAMinute) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  constexpr int kKnocks = 40;
  for (int i = 0; i < kKnocks; ++i) {
    // Even rounds use the control port and odd ones the pipe port, 20 each, so the single alert
    // below has to cover both.
    EXPECT_EQ(ConnectAsNobody(i % 2 == 0 ? controlPort() : pipePort()), 0);
  }
  const std::string alerts = engine_.Alerts();
  const std::string refused = "was refused: it does not belong to this server's user.";
  ASSERT_NE(alerts.find(refused), std::string::npos);
  // Searching from one past the first hit finds a second alert if there is one. This relies on all
  // the attempts fitting into one minute.
  EXPECT_EQ(alerts.find(refused, alerts.find(refused) + 1), std::string::npos) << alerts;
  EXPECT_EQ(engine_.Alerts().find("Services are now running"), std::string::npos);
  // The listeners stay open for the real Services.
  ConnectServices();
}

TEST(ServicesProgram, StartedWithAutoOrReportedMissing) {
  testing::TempDir folder;
  std::string marker = folder.File("started");
  // The script writes its arguments to the marker file, so the content "/auto" shows both that it
  // ran and that this was its only argument.
  folder.Write("fake_services", "#!/bin/sh\necho \"$@\" > " + marker + "\n");
  ::chmod(folder.File("fake_services").c_str(), 0755);
  {
    // The inner block ends this engine before the next one is created.
    LiveEngine engine({}, [&](EngineConfig& c) {
      c.startServicesProgram = true;
      c.servicesProgram = folder.File("fake_services");
    });
    EXPECT_TRUE(WaitFor([&] { return folder.Read("started") == "/auto\n"; }));
  }
  LiveEngine missing({}, [&](EngineConfig& c) {
    c.startServicesProgram = true;
    c.servicesProgram = folder.File("no_such_program");
  });
  EXPECT_NE(missing.Alerts().find("The Services program could not be started"), std::string::npos);
  // The server runs on with its listeners open.
  LineClient control(missing.Call([&] { return missing.engine().services().ControlPort(); }));
  EXPECT_EQ(control.ReadLine(), kGreeting);
}

}  // namespace
}  // namespace tarvelon

namespace tarvelon {
namespace {

TEST(ServicesListeners, ABusyPortIsReportedOnceAndRetried) {
  asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor only occupies it; io is not run and
  // nothing is accepted.
  asio::ip::tcp::acceptor busy(io, {asio::ip::address_v4::loopback(), 0});
  uint16_t port = busy.local_endpoint().port();
  LiveEngine engine({}, [&](EngineConfig& c) { c.servicesPort = port; });
  std::string needle = "could not listen on 127.0.0.1:" + std::to_string(port);
  // The retry line shows that supervision has run after the failed listen, so a repeated alert
  // would have had its chance to appear.
  EXPECT_TRUE(WaitFor([&] {
    return engine.Debug().find("** Services disconnected, retrying...") != std::string::npos;
  }, 3s));
  std::string alerts = engine.Alerts();
  ASSERT_NE(alerts.find(needle), std::string::npos);
  EXPECT_EQ(alerts.find(needle, alerts.find(needle) + 1), std::string::npos);
  busy.close();
  // Once the port is free the next supervision step listens on it.
  EXPECT_TRUE(WaitFor([&] {
    return engine.Call([&] {
      return engine.engine().services().ControlState() == LoopbackLink::State::Listening;
    });
  }, 3s));
}

}  // namespace
}  // namespace tarvelon
