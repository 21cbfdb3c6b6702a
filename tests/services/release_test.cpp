// Every way a chat client leaves its slot, seen by the rest of the engine:
// the room's other members, the room's count, Services, the connected-clients
// list and the slot itself.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/engine.h"
#include "core/text.h"
#include "tests/services/services_fixture.h"

namespace tarvelon {
namespace {

using testing::RecordedEngine;
using testing::ServicesFixture;

class ReleaseTest : public ServicesFixture {
 public:
  using ServicesFixture::server;
  std::vector<std::string> ToServices() { return LoggedWith("SERVICES-> "); }
  void Line(int slot, const std::string& text) {
    rec().engine->chat().HandleChatLine(text, slot);
  }
  // As the network hands over one read of the socket.
  void Arrival(int slot, const std::string& text) {
    server().OnArrival(Side::Chat, slot, text, text.size());
  }
  std::string Take(int slot) { return transport().Take(Side::Chat, slot); }
  ClientRecord& client(int slot) { return server().st.ChatClients[slot]; }
  int AddRoom(const std::string& name) {
    int index = server().FindFreeRoom();
    server().NameRoom(index, name);
    server().st.Rooms[index].OID = static_cast<int16_t>(index);
    return index;
  }
  void RegisterMsn(int slot, const std::string& nick, const std::string& dialect = "IRC8") {
    rec().ConnectChat(slot);
    Line(slot, "IRCVERS " + dialect + " MSN-OCX!9.02");
    Line(slot, "AUTH GateKeeper S :GKSSP");
    Line(slot, "NICK " + nick);
  }
  void RegisterIrc(int slot, const std::string& nick) {
    rec().ConnectChat(slot);
    Line(slot, "NICK " + nick);
    Line(slot, "USER " + nick + " h s :Real");
    Line(slot, "PONG :1");
  }
  // A stayer (slot 2) and the leaver (slot 1) in #room; everything sent so
  // far forgotten.
  int TwoInARoom(const std::function<void()>& registerLeaver) {
    int room = AddRoom("#room");
    registerLeaver();
    RegisterMsn(2, "stayer");
    Line(1, "JOIN #room");
    Line(2, "JOIN #room");
    Take(1);
    Take(2);
    debug.clear();
    return room;
  }
};

// One way of leaving: how the leaver registers, what it does, and the line
// its room hears after ":<nick>!<ident> ".
struct Departure {
  const char* name;
  void (*tweak)(ServerOptions&);
  bool ircxLeaver;
  void (*leave)(ReleaseTest&);
  const char* roomHears;
  const char* nick;  // as it stands when the client leaves
};

void PrintTo(const Departure& d, std::ostream* out) { *out << d.name; }

class DepartureTest : public ReleaseTest, public ::testing::WithParamInterface<Departure> {};

// Each departure: the room hears the leaver's line (not the leaver), one member
// fewer, Services and the list are told, the slot is closed and free, and a
// line after the one that released the slot is not handled.
TEST_P(DepartureTest, LeavesTheRoomAndTellsServicesAndTheList) {
  const Departure& d = GetParam();
  if (d.tweak) d.tweak(server().st.Options);
  int room = TwoInARoom([&] {
    if (d.ircxLeaver) {
      RegisterIrc(1, "leaver");
    } else {
      RegisterMsn(1, "leaver");
    }
  });
  ASSERT_EQ(server().st.Rooms[room].Members, 2);
  ASSERT_EQ(observer.rows.count(1), 1u);
  const std::string ident = client(1).Ident;
  const std::string values = "1 " + std::string(d.nick) + "!" + ident + " 127.0.0.1 " +
                             std::to_string(client(1).IRCVers);

  d.leave(*this);

  EXPECT_EQ(Take(2), ":" + std::string(d.nick) + "!" + ident + " " + d.roomHears + "\r\n");
  EXPECT_EQ(server().st.Rooms[room].Members, 1);
  EXPECT_EQ(server().RoomMemberSlots("#room"), std::vector<int>{2});
  EXPECT_EQ(ToServices(),
            std::vector<std::string>{"SERVICES-> DISCONNECT C " + values + "\r\n"});
  EXPECT_EQ(observer.rows.count(1), 0u);
  EXPECT_TRUE(transport().WasClosed(Side::Chat, 1));
  EXPECT_FALSE(client(1).InUse);
  EXPECT_EQ(client(1).NickName, "");  // the line after it was dropped

  // The last member leaving frees the room.
  Line(2, "QUIT");
  EXPECT_TRUE(server().st.Rooms[room].Name.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Release, DepartureTest,
    ::testing::Values(
        Departure{"QuitWithAReason", nullptr, false,
                  [](ReleaseTest& t) { t.Arrival(1, "QUIT :bye\r\nNICK ghost\r\n"); },
                  "QUIT :bye", "leaver"},
        Departure{"QuitAlone", nullptr, false,
                  [](ReleaseTest& t) { t.Arrival(1, "QUIT\r\nNICK ghost\r\n"); }, "QUIT :",
                  "leaver"},
        Departure{"PeerClosed", nullptr, false,
                  [](ReleaseTest& t) { t.server().OnPeerClosed(Side::Chat, 1); }, "QUIT :",
                  "leaver"},
        Departure{"SocketError", nullptr, false,
                  [](ReleaseTest& t) { t.server().OnSocketError(Side::Chat, 1, 10054, "reset"); },
                  "QUIT :10054 reset", "leaver"},
        Departure{"SendQExceeded", nullptr, false,
                  [](ReleaseTest& t) { t.server().OnSendQueueExceeded(Side::Chat, 1); },
                  "QUIT :SendQ exceeded", "leaver"},
        Departure{"IrcversOfADialectSwitchedOff",
                  [](ServerOptions& o) { o.EnableIRC5 = false; }, false,
                  [](ReleaseTest& t) {
                    t.Arrival(1, "IRCVERS IRC5 MSN-OCX!7.0\r\nNICK ghost\r\n");
                  },
                  "QUIT :", "leaver"},
        Departure{"IrcxRefusedAtANewNick", nullptr, true,
                  [](ReleaseTest& t) {
                    t.server().st.Options.EnableIRCX = false;
                    t.Line(1, "NICK bad!");  // refused: the next NICK registers again
                    t.Arrival(1, "NICK leaver2\r\nNICK ghost\r\n");
                  },
                  "QUIT :", "leaver2"}),
    [](const ::testing::TestParamInfo<Departure>& info) { return std::string(info.param.name); });

// Lowering the limits and stopping: every slot and room that exists is
// closed and cleared, silently, whatever the limits read now; until then a
// slot above the lowered limit is still served and can QUIT.
TEST_F(ReleaseTest, StopServiceClosesSlotsAndRoomsAboveALoweredLimit) {
  server().StartService();
  for (int slot = 1; slot <= 4; ++slot) RegisterMsn(slot, "n" + std::to_string(slot));
  int room = 0;
  for (int i = 1; i <= 3; ++i) room = AddRoom("#r" + std::to_string(i));
  Line(3, "JOIN #r3");
  for (int slot = 1; slot <= 3; ++slot) rec().ConnectDir(slot);
  ServerOptions& o = server().st.Options;
  o.MaxChat = 2;
  o.MaxDir = 1;
  o.MaxRooms = 1;

  Line(4, "QUIT");
  EXPECT_TRUE(transport().WasClosed(Side::Chat, 4));
  EXPECT_FALSE(client(4).InUse);

  for (int slot = 1; slot <= 4; ++slot) Take(slot);
  debug.clear();
  server().StopService();
  for (int slot = 1; slot <= 3; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_TRUE(transport().WasClosed(Side::Chat, slot));
    EXPECT_FALSE(client(slot).InUse);
    EXPECT_EQ(Take(slot), "");
    EXPECT_TRUE(transport().WasClosed(Side::Directory, slot));
    EXPECT_FALSE(server().st.DirClients[slot].InUse);
  }
  EXPECT_TRUE(server().st.Rooms[room].Name.empty());
  EXPECT_EQ(server().CountRooms(), 0);
  EXPECT_TRUE(ToServices().empty());
  EXPECT_EQ(observer.rows.size(), 3u);  // the list keeps its rows
}

// A registered IRCX client's new nickname reaches its row and Services; a
// client that is not registered yet changes neither.
TEST_F(ReleaseTest, IrcxNickChangeUpdatesTheRowAndServices) {
  RegisterIrc(1, "ivan");
  rec().ConnectChat(2);
  Line(2, "NICK pending");
  debug.clear();

  Line(1, "NICK ivan2");
  EXPECT_EQ(observer.rows.at(1).cells[0], "ivan2");
  EXPECT_EQ(link().ClientRows().at(1).cells[0], "ivan2");
  EXPECT_EQ(ToServices(), (std::vector<std::string>{"SERVICES-> CONNECT C 1 ivan2!" +
                                                    client(1).Ident + " 127.0.0.1 3\r\n"}));

  debug.clear();
  Line(2, "NICK pending2");
  EXPECT_EQ(observer.rows.count(2), 0u);
  EXPECT_TRUE(ToServices().empty());
}

// Services addressing the placeholder of a client without a nickname reaches
// nobody: neither a message nor an operator grant.
TEST_F(ReleaseTest, ServicesNeverAddressAPlaceholder) {
  RegisterMsn(1, "alice");
  rec().ConnectChat(2);
  Line(2, "IRCX");  // the 800 reply makes its nickname "*"
  ASSERT_EQ(client(2).NickName, "*");
  rec().ConnectChat(3);  // no nickname at all
  Take(2);
  AddRoom("#room");
  for (const char* line : {"PRIVMSG * :psst", "PRIVMSG  :psst", "WHISPER #room * :psst",
                           "WHISPER #room  :psst", "FNICK * forced", "FNICK  forced"}) {
    link().HandlePipeLine(line);
  }
  link().HandleServicesMessage("OPEROK C * staff 3\r\n");
  for (int slot : {2, 3}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(Take(slot), "");
    EXPECT_FALSE(client(slot).IsStaff);
  }
  EXPECT_EQ(client(2).NickName, "*");
}

}  // namespace
}  // namespace tarvelon
