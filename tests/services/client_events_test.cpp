/*
 * Checks what the Services link does when a chat client connects, disconnects or changes room.
 * Each event updates a table of rows keyed by slot and passes the change to an observer, and the
 * first two also send a line to Services. The tests call the link directly and read the outgoing
 * lines back from the debug log, so the log is cleared wherever only the next event should be
 * seen.
 */
#include <gtest/gtest.h>

#include "tests/services/services_fixture.h"

namespace tarvelon {
namespace {

using testing::ServicesFixture;

class ClientEventsTest : public ServicesFixture {
 protected:
  std::vector<std::string> ToServices() { return LoggedWith("SERVICES-> "); }
};

TEST_F(ClientEventsTest, ConnectAndDisconnectKeepOneRowPerSlotInSlotOrder) {
  ClientRecord& five = Chat(5, "eve");
  five.IPAddress = "10.1.2.3";
  // Shows up as the 3 that ends slot 5's lines; bob, whose version is left alone, gets 0.
  five.IRCVers = kIRCX;
  Chat(2, "bob");
  link().ClientConnected(5);
  link().ClientConnected(2);
  EXPECT_EQ(ToServices(), (std::vector<std::string>{
                              "SERVICES-> CONNECT C 5 eve!eve@GateKeeper 10.1.2.3 3\r\n",
                              "SERVICES-> CONNECT C 2 bob!bob@GateKeeper 127.0.0.1 0\r\n"}));
  ASSERT_EQ(link().ClientRows().size(), 2u);
  // Slot 5 connected first, yet slot 2 leads: rows are ordered by slot, not by arrival.
  EXPECT_EQ(link().ClientRows().begin()->first, 2);
  EXPECT_EQ(link().ClientRows().at(5).cells,
            (std::array<std::string, 5>{"eve", "5", "(none)", "10.1.2.3", "Chat"}));
  EXPECT_EQ(observer.rows.size(), 2u);

  debug.clear();
  link().ClientDisconnected(5);
  EXPECT_EQ(ToServices(), (std::vector<std::string>{
                              "SERVICES-> DISCONNECT C 5 eve!eve@GateKeeper 10.1.2.3 3\r\n"}));
  ASSERT_EQ(link().ClientRows().size(), 1u);
  EXPECT_EQ(link().ClientRows().count(2), 1u);
  EXPECT_EQ(observer.rows.count(5), 0u);
}

// The address is one word of the row whatever its family: an IPv6 address
// that starts with ':' is written with a leading 0, the same address.
TEST_F(ClientEventsTest, TheAddressIsOneWordOfTheRowForIpv4AndIpv6Clients) {
  const struct {
    const char* address;
    const char* word;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8::7", "2001:db8::7"},
      {"::1", "0::1"},
      {"::ffff:192.0.2.7", "0::ffff:192.0.2.7"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.address);
    ClientRecord& c = Chat(4, "dan");
    c.IPAddress = each.address;
    link().ClientConnected(4);
    link().ClientDisconnected(4);
    // CONNECT and DISCONNECT must carry the same values, so one string serves for both. For ::1 it
    // reads "4 dan!dan@GateKeeper 0::1 0".
    const std::string values = std::string("4 dan!dan@GateKeeper ") + each.word + " 0\r\n";
    EXPECT_EQ(ToServices(), (std::vector<std::string>{"SERVICES-> CONNECT C " + values,
                                                      "SERVICES-> DISCONNECT C " + values}));
    debug.clear();
  }
}

TEST_F(ClientEventsTest, AnUnregisteredSlotSendsTheBareNameAndMinusOne) {
  Chat(1, "alice");
  link().ClientConnected(1);
  ServicesFixture::TakeAll();
  // Connected but without a nickname or ident, so the name part shrinks to the "!" between them
  // and the closing number is -1.
  rec().ConnectChat(3);
  link().ClientDisconnected(3);
  EXPECT_EQ(ToServices(),
            (std::vector<std::string>{"SERVICES-> DISCONNECT C 3 ! 127.0.0.1 -1\r\n"}));
  // Slot 3 had no row to remove, and alice's row must survive its disconnect.
  EXPECT_EQ(link().ClientRows().size(), 1u);
}

TEST_F(ClientEventsTest, RoomChangesRebuildTheRowAndAreOnlyTraced) {
  Chat(1, "alice");
  link().ClientConnected(1);
  debug.clear();
  // Looks the row up again at each call, so every check sees the row as the latest room change
  // left it.
  auto channel = [&] { return link().ClientRows().at(1).cells[2]; };

  server().SetChatRoom(1, "%#Lobby", 4);
  link().ClientRoomChanged(1);
  EXPECT_EQ(channel(), "%#Lobby (OID: 4)");
  EXPECT_EQ(observer.rows.at(1).cells[2], "%#Lobby (OID: 4)");
  // Leaving a room is reported through the same call as entering one: the cell goes back to
  // "(none)" and the trace shows a JOIN with an empty name.
  server().SetChatRoom(1, "", 0);
  link().ClientRoomChanged(1);
  EXPECT_EQ(channel(), "(none)");
  server().SetChatRoom(1, "%#Other", 7);
  link().ClientRoomChanged(1);
  EXPECT_EQ(channel(), "%#Other (OID: 7)");

  EXPECT_EQ(LoggedWith("PIPE<- "), (std::vector<std::string>{
                                       "PIPE<- :alice!alice@GateKeeper JOIN %#Lobby",
                                       "PIPE<- :alice!alice@GateKeeper JOIN ",
                                       "PIPE<- :alice!alice@GateKeeper JOIN %#Other"}));
  EXPECT_TRUE(ToServices().empty());
  EXPECT_TRUE(LoggedWith("PIPE-> ").empty());
}

}  // namespace
}  // namespace tarvelon
