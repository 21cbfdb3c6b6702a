// The console's actions on a connected-clients row act only while the row
// still describes the slot's client: the list lags behind the engine.

#include "operations/client_actions.h"

#include "tests/chat/chat_fixture.h"

namespace tarvelon {
namespace {

// Takes a row from a slot's current nickname and address through RowOf, hands it to
// DisconnectClient or KillClients, and looks at whether the slot's client was closed. RowOf must
// run before the change that turns a row stale; a row taken afterwards would match again.
class ClientActions : public testing::ChatFixture {
 protected:
  ClientRowRef RowOf(int slot) { return {slot, client(slot).NickName, client(slot).IPAddress}; }
};

TEST_F(ClientActions, ARowThatStillDescribesItsClientIsActedOn) {
  RegisterIrc(1, "alice");
  RegisterIrc(2, "bob");
  DisconnectClient(server(), RowOf(1));
  EXPECT_TRUE(Closed(1));
  KillClients(server(), client(2).IPAddress, {RowOf(2)});
  EXPECT_TRUE(Closed(2));
  EXPECT_FALSE(client(1).InUse);
  EXPECT_FALSE(client(2).InUse);
}

TEST_F(ClientActions, AStaleRowTouchesNobody) {
  struct Case {
    const char* what;
    std::function<void(ClientRowRef&)> change;  // turns alice's row stale
  };
  const Case cases[] = {
      {"slot taken by another client",
       [this](ClientRowRef&) {
         // The quit makes room for mallory to register in the same slot, so the row's slot number
         // is still good while its nickname is not.
         Line(1, "QUIT :bye");
         RegisterIrc(1, "mallory");
       }},
      {"nickname changed", [this](ClientRowRef&) { server().SetChatNick(1, "alicia"); }},
      {"address differs", [](ClientRowRef& row) { row.address = "10.9.8.7"; }},
      {"slot outside the table", [](ClientRowRef& row) { row.slot = 100000; }},
  };
  for (const Case& c : cases) {
    for (bool kill : {false, true}) {
      Restart();
      RegisterIrc(1, "alice");
      ClientRowRef row = RowOf(1);
      c.change(row);
      // Drains what registration and the change sent, so the empty Take below speaks for the
      // action alone.
      transport().Take(Side::Chat, 1);
      // Compared before and after instead of expected false, since the quit in the first case may
      // already have marked slot 1 closed.
      const bool closedBefore = Closed(1);
      const std::string nick = client(1).NickName;
      if (kill) {
        // Passes the row's own address, so in the address case both arguments agree with each
        // other and differ only from the client in the slot.
        KillClients(server(), row.address, {row});
      } else {
        DisconnectClient(server(), row);
      }
      EXPECT_TRUE(client(1).InUse) << c.what << (kill ? " (kill)" : " (disconnect)");
      EXPECT_EQ(client(1).NickName, nick) << c.what;
      EXPECT_EQ(Take(1), "") << c.what;
      EXPECT_EQ(Closed(1), closedBefore) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarvelon
