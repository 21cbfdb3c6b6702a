// The seam between the engine and connections owned outside the network:
// their output keeps the order of a pass (the trace first) and is never cut
// short by the close that follows it.

#include "net/transport_mux.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace tarvelon::testing {
namespace {

// One log for the engine's events and the connection's calls, so that their
// order can be read off.
using Log = std::vector<std::string>;

class LoggingEngine : public TransportEvents {
 public:
  explicit LoggingEngine(Log& log) : log_(log) {}
  void OnConnectionRequest(Side, PendingConnection& pending) override {
    if (acceptInto == 0) {
      log_.push_back("trace: refused");
      pending.Refuse("refused\r\n");
    } else {
      pending.AcceptInto({Side::Chat, acceptInto, ++generation});
    }
  }
  void OnArrival(Side, int slot, std::string_view text, size_t) override {
    log_.push_back("arrival " + std::to_string(slot) + " " + std::string(text));
  }
  void OnPeerClosed(Side, int slot) override { log_.push_back("peer closed " + std::to_string(slot)); }
  void OnSocketError(Side, int slot, int, const std::string&) override {
    log_.push_back("error " + std::to_string(slot));
  }
  void OnSendQueueExceeded(Side, int slot) override {
    log_.push_back("sendq " + std::to_string(slot));
  }
  void OnListenerError(Side, int, const std::string&) override {}
  void OnAcceptExhausted(Side, const std::string&) override {}
  int acceptInto = 3;
  uint64_t generation = 0;  // a new one for each connection given a slot

 private:
  Log& log_;
};

class LoggingConnection : public ExternalConnection {
 public:
  explicit LoggingConnection(Log& log) : log_(log) {}
  void Write(const SharedText& text) override { log_.push_back("write " + *text); }
  void Close() override { log_.push_back("close"); }
  void SetReading(bool) override {}

 private:
  Log& log_;
};

struct MuxFixture {
  MuxFixture() { mux.SetSockets(&sockets); }
  std::shared_ptr<LoggingConnection> Connect() {
    auto connection = std::make_shared<LoggingConnection>(log);
    mux.Offer(connection);
    return connection;
  }
  asio::io_context io;
  Log log;
  LoggingEngine engine{log};
  RecordingTransport sockets;
  TransportMux mux{io, engine};
};

TEST(TransportMux, OutputWaitsForTheEndOfThePassAndItsTrace) {
  MuxFixture f;
  auto connection = f.Connect();
  ASSERT_EQ(connection->slot(), 3);
  f.mux.Send(Side::Chat, 3, MakeText("one\r\n"));
  f.mux.Send(Side::Chat, 3, MakeText("two\r\n"));
  EXPECT_TRUE(f.log.empty());  // nothing leaves in the middle of a pass
  f.io.poll();
  EXPECT_EQ(f.log, (Log{"write one\r\n", "write two\r\n"}));
  EXPECT_EQ(f.sockets.Sent(Side::Chat, 3), "");
}

TEST(TransportMux, AClosedSlotGetsWhatWasSentBeforeItsClose) {
  MuxFixture f;
  auto connection = f.Connect();
  f.mux.Send(Side::Chat, 3, MakeText("ERROR :Closing Link\r\n"));
  f.mux.Close(Side::Chat, 3);
  EXPECT_EQ(f.log, (Log{"write ERROR :Closing Link\r\n", "close"}));
  EXPECT_FALSE(f.mux.IsConnected(Side::Chat, 3));
  f.io.poll();  // the pass's own flush finds nothing more
  EXPECT_EQ(f.log.size(), 2u);
}

TEST(TransportMux, ARefusalLineFollowsTheTraceOfItsReason) {
  MuxFixture f;
  f.engine.acceptInto = 0;
  auto connection = f.Connect();
  EXPECT_EQ(connection->slot(), 0);
  EXPECT_EQ(f.log, (Log{"trace: refused", "write refused\r\n", "close"}));
}

// What a connection reports after it left its slot names its old identity:
// none of it reaches the engine, nor ends the connection now on the slot.
TEST(TransportMux, ReportsNamingAConnectionThatHasGoneAreDropped) {
  MuxFixture f;
  auto first = f.Connect();
  const ConnectionId gone = first->id;
  f.mux.Close(Side::Chat, 3);
  auto second = f.Connect();
  ASSERT_EQ(second->slot(), 3);
  ASSERT_NE(second->id, gone);
  f.log.clear();
  f.mux.Arrive(gone, "late\r\n", 6);
  f.mux.PeerClosed(gone);
  f.mux.Failed(gone, 104, "reset");
  f.mux.SendQueueExceeded(gone);
  EXPECT_EQ(f.log, Log{});
  EXPECT_TRUE(f.mux.IsConnected(Side::Chat, 3));
  f.mux.Arrive(second->id, "mine\r\n", 6);
  EXPECT_EQ(f.log, Log{"arrival 3 mine\r\n"});
}

// The engine can go (a console restart) with a pass's flush still posted.
TEST(TransportMux, AFlushPostedBeforeTheMuxWentNeverRuns) {
  asio::io_context io;
  Log log;
  LoggingEngine engine{log};
  RecordingTransport sockets;
  auto mux = std::make_unique<TransportMux>(io, engine);
  mux->SetSockets(&sockets);
  auto connection = std::make_shared<LoggingConnection>(log);
  mux->Offer(connection);
  mux->Send(Side::Chat, 3, MakeText("late\r\n"));
  mux.reset();
  io.poll();
  EXPECT_EQ(log, Log{});
}

}  // namespace
}  // namespace tarvelon::testing
