/*
 * Takes a server through loading, initializing, starting, stopping and shutting down, and checks
 * what it reports and leaves behind. A spy observer turns the callbacks into one ordered list of
 * strings, and a recording transport shows which connections were closed. The tests also read and
 * set the server's shared state directly, and look into the log and data files in a temporary
 * folder. Where a spy is attached to an engine that outlives it, it is detached again before the
 * test ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

// Writes the different callbacks into one list, so a test can compare their order across kinds as
// well as their content. An alert's first argument is not recorded, and a boxed alert gets the
// suffix " [box]".
class LifecycleSpy : public EngineObserver {
 public:
  void OnStatusText(const std::string& text) override { events.push_back("state: " + text); }
  void OnIndicator(Indicator which, bool checked) override {
    events.push_back("check " + std::to_string(static_cast<int>(which)) + (checked ? " on" : " off"));
  }
  void OnStartStopButton(const std::string& caption, bool visible, bool enabled) override {
    // Visibility is always spelled out, but the enabled state leaves a mark only when the button
    // is disabled.
    events.push_back("button: " + caption + (visible ? " visible" : " hidden") +
                     (enabled ? "" : " disabled"));
  }
  void OnOptionsDialogVisible(bool visible) override {
    events.push_back(visible ? "options shown" : "options hidden");
  }
  void OnAlert(const std::string&, const std::string& message, bool box) override {
    events.push_back("alert: " + message + (box ? " [box]" : ""));
  }
  void OnShutdownComplete() override { events.push_back("exit"); }
  std::vector<std::string> events;
};

// Must build exactly the text that OnIndicator records, so the two have to change together.
std::string Check(Indicator which, bool on) {
  return "check " + std::to_string(static_cast<int>(which)) + (on ? " on" : " off");
}

// An engine on an empty data folder, with nothing started yet.
struct EmptyFolderEngine {
  EmptyFolderEngine() {
    EngineConfig config;
    config.dataFolder = dir.path();
    config.startServicesProgram = false;
    engine = std::make_unique<Engine>(io, config, &spy, &transport);
  }
  // The order of these members matters: the engine is declared last and so destroyed first, while
  // the loop, spy and transport it was given still exist.
  testing::TempDir dir;
  asio::io_context io;
  LifecycleSpy spy;
  testing::RecordingTransport transport;
  std::unique_ptr<Engine> engine;
};

TEST(Lifecycle, FirstStartInAnEmptyFolderAndTheInitSequence) {
  EmptyFolderEngine fresh;
  testing::TempDir& dir = fresh.dir;
  LifecycleSpy& spy = fresh.spy;
  Engine& engine = *fresh.engine;
  engine.server().st.Options.EmulateNTLM = false;
  engine.server().LoadOptions();  // puts every default in place, NTLM on
  // Loading turned this on, and the list below expects the NTLM indicator to be off.
  engine.server().st.Options.EmulateNTLM = false;
  engine.server().Init();
  std::vector<std::string> expected = {
      "alert: There is a problem and we can not read the data file (or the data file is missing "
      "or maybe this is a fresh installation or something..). Please (re)configure "
      "tarvelonServer. [box]",
      "options shown",
      "button: Start Service hidden",
      "state: Initializing...",
      Check(Indicator::DirectorySockets, true),
      Check(Indicator::ChatSockets, true),
      Check(Indicator::Router, true),
      Check(Indicator::GateKeeper, true),
      Check(Indicator::NTLM, false),
      Check(Indicator::AllCritical, true),
      "options hidden",
      "state: Starting services...",
  };
  // Guards the range below, which would run past the end if fewer events had been recorded.
  ASSERT_GE(spy.events.size(), expected.size());
  // Only the beginning is compared, since Init goes on to start the services and reports more; the
  // very last event is checked separately.
  EXPECT_EQ(std::vector<std::string>(spy.events.begin(), spy.events.begin() + expected.size()),
            expected);
  EXPECT_EQ(spy.events.back(), "button: Start Service visible");
  EXPECT_TRUE(std::filesystem::exists(dir.File("motd.txt")));
  // Counts the slots in the table, not connected clients; there are none here.
  EXPECT_EQ(engine.server().st.ChatClients.size(), 256u);
  std::string debug = dir.Read("debug.log");
  EXPECT_TRUE(std::regex_search(debug, std::regex(R"(\] ############# BEGIN SESSION \S+\r\n)")));
  EXPECT_NE(debug.find("] ** Initializing...\r\n"), std::string::npos);
  EXPECT_NE(debug.find("] ** Starting Services...\r\n"), std::string::npos);
}

TEST(Lifecycle, AMotdThatCannotBeCreatedIsAnAlertAndStartUpGoesOn) {
  EmptyFolderEngine fresh;
  testing::TempDir& dir = fresh.dir;
  LifecycleSpy& spy = fresh.spy;
  Engine& engine = *fresh.engine;
  // A folder already holding the file's name makes creating the file fail even for root, which
  // removed write permission would not.
  std::filesystem::create_directory(dir.File("motd.txt"));
  engine.server().LoadOptions();
  // Drops what loading the options reported, so the events checked below come from Init alone.
  spy.events.clear();
  engine.server().Init();
  // Without the " [box]" suffix, the exact match also requires that this alert is not shown as a
  // box.
  const std::string alert = "alert: The message of the day file " + dir.File("motd.txt") +
                            " could not be created; the welcome messages are sent without one.";
  EXPECT_NE(std::find(spy.events.begin(), spy.events.end(), alert), spy.events.end());
  EXPECT_EQ(spy.events.back(), "button: Start Service visible");
  EXPECT_NE(dir.Read("alerts.log").find("could not be created"), std::string::npos);
}

TEST(Lifecycle, StartAndStopServiceReportTheirStates) {
  testing::RecordedEngine e;
  LifecycleSpy spy;
  e.server().SetObserver(&spy);
  e.server().StartService();
  EXPECT_TRUE(e.server().st.ServiceRunning);
  EXPECT_FALSE(e.server().st.StartupTime.empty());
  e.server().StopService();
  EXPECT_FALSE(e.server().st.ServiceRunning);
  // On a start the button changes before the first state text; on a stop it changes between the
  // two texts.
  std::vector<std::string> expected = {
      "button: Stop Service visible", "state: Starting Server...", "state: Server is running.",
      "state: Stopping service...",   "button: Start Service visible", "state: Service stopped.",
  };
  EXPECT_EQ(spy.events, expected);
  // The spy was declared after the engine and is destroyed before it, so the server must let go of
  // the pointer first.
  e.server().SetObserver(nullptr);
}

// A machine without IPv6 starts as ever with one debug line; an IPv6
// listener kept shut by anything else is an alert, and IPv4 still serves.
TEST(Lifecycle, AnIpv6ListenerThatCannotOpenNeverStopsTheStart) {
  using State = Ipv6Listening::State;
  struct Case {
    State state;
    const char* error;
    const char* debug;  // in debug.log, or nullptr
    const char* alert;  // in alerts.log, or nullptr
  };
  const Case cases[] = {
      {State::NoIpv6, "Address family not supported by protocol",
       "** No IPv6 on this machine (Address family not supported by protocol): the chat server "
       "listens on IPv4 only",
       nullptr},
      {State::Failed, "Address already in use", nullptr,
       "The directory server could not listen on [::]:0: Address already in use; it listens on "
       "IPv4 only"},
      {State::Open, "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    testing::RecordedEngine e;
    // Has to be set before StartService, which is where the outcome of opening the listener is
    // acted on.
    e.transport.ipv6 = {c.state, c.error};
    e.server().StartService();
    EXPECT_TRUE(e.transport.listenIpv6);  // bind_ipv6 is on by default
    EXPECT_TRUE(e.server().st.ServiceRunning);
    // Debug lines may be gathered in memory before they are written, so they are forced out before
    // the file is read.
    e.server().logs().FlushDebug();
    const std::string debug = e.dir.Read("debug.log");
    const std::string alerts = e.dir.Read("alerts.log");
    // Compares presence with expectation in both directions: the NoIpv6 case must have its debug
    // line, and the other two must have none.
    EXPECT_EQ(debug.find("No IPv6") != std::string::npos, c.debug != nullptr) << c.error;
    if (c.debug) {
      EXPECT_NE(debug.find(c.debug), std::string::npos) << debug;
    }
    // Likewise for alerts: only the Failed case may mention [::], so a machine without IPv6 raises
    // no alarm.
    EXPECT_EQ(alerts.find("[::]") != std::string::npos, c.alert != nullptr) << c.error;
    if (c.alert) {
      EXPECT_NE(alerts.find(c.alert), std::string::npos) << alerts;
    }
    e.server().StopService();
  }
}

// Limits lowered while running take effect at the next start; stopping still
// closes every slot and clears every room the tables hold.
TEST(Lifecycle, StopServiceClosesWhatIsAboveALoweredLimit) {
  testing::RecordedEngine e;
  Server& s = e.server();
  s.StartService();
  e.ConnectChat(3);
  e.ConnectDir(2);
  s.NameRoom(3, "#high");
  s.SetChatRoom(3, "#high", 3);
  s.st.Rooms[3].Members = 1;
  // Chat slot 3, directory slot 2 and room 3 now all lie above the limit of 1. A stop that counted
  // up to the options instead of the table sizes would leave all three behind.
  s.st.Options.MaxChat = s.st.Options.MaxDir = s.st.Options.MaxRooms = 1;
  s.StopService();
  EXPECT_TRUE(e.transport.WasClosed(Side::Chat, 3));
  EXPECT_TRUE(e.transport.WasClosed(Side::Directory, 2));
  EXPECT_FALSE(s.st.ChatClients[3].InUse);
  EXPECT_FALSE(s.st.DirClients[2].InUse);
  EXPECT_EQ(s.st.Rooms[3].Name, "");
  // The members are also looked up by room name, so clearing the room's own entry alone is not
  // enough.
  EXPECT_EQ(s.RoomMemberSlots("#high"), std::vector<int>{});
}

TEST(Lifecycle, ShutdownSavesAtOnceAndEndsOneSecondLater) {
  testing::RecordedEngine e;
  LifecycleSpy spy;
  e.server().SetObserver(&spy);
  e.server().st.PeakUsers = 12;
  ::unlink(e.dir.File("server.dat").c_str());
  auto start = std::chrono::steady_clock::now();
  e.server().Shutdown();
  e.server().Shutdown();  // runs once only
  // The peak of 12 is stored as two bytes, low byte first. The length 2 is needed because the
  // string would otherwise end at the zero byte. The loop has not run yet, so the save happened
  // inside Shutdown itself.
  EXPECT_EQ(e.dir.Read("server.dat"), std::string("\x0C\x00", 2));
  EXPECT_EQ(std::count(spy.events.begin(), spy.events.end(), "state: Shutting down..."), 1);
  // The exit is reported from the loop, so it must run; three seconds leave room for a slow
  // machine.
  e.io.run_for(std::chrono::seconds(3));
  ASSERT_EQ(spy.events.back(), "exit");
  // Asks for 950 ms rather than a full second, to leave the timer a little slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
  e.server().SetObserver(nullptr);
}

}  // namespace
}  // namespace tarvelon
