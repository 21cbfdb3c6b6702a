// FINDS, CREATE and LISTCATS.

#include <gtest/gtest.h>

#include <string>

#include "tests/directory/dir_fixture.h"

namespace tarvelon {
namespace {

using testing::DirFixture;
using testing::LineClient;
using testing::LiveEngine;

// Checks how FINDS picks the address it returns, who may CREATE a room in which category, and what
// LISTCATS shows. SetCategories and AddRoom fill the server's tables directly, so a test can begin
// with rooms that CREATE would refuse. Client records are edited by hand too: IRCVers picks the
// word order of CREATE, and a nickname with a leading apostrophe gives access to the private
// category. Refusals are checked by their numeric and, for CREATE, by the room count staying the
// same.
void SetCategories(ServerState& st) {
  st.Categories[1] = {"GN", "General", true};
  st.Categories[2] = {"CP", "Computers", true};
  st.Categories[3] = {"ST", "Staff room", false};
  st.Categories[5] = {"TN", "Teens", true};
}

// The category is stored unchecked, which lets a test place a room in one that does not exist,
// such as ZZ.
void AddRoom(Server& server, int index, const char* name, const char* category) {
  server.NameRoom(index, name);
  server.st.Rooms[index].Category = category;
}

TEST(FindsTest, AddressChoice) {
  struct FindsCase {
    const char* name;
    const char* peer;
    const char* local;
    const char* serverIP;
    const char* nick;
    const char* room;
    std::string reply;
  };
  const std::string r613 = ":dir.test 613 ";
  const FindsCase cases[] = {
      {"same machine", "192.0.2.5", "192.0.2.5", "198.51.100.1", "bob", "%#lobby",
       r613 + "bob :192.0.2.5 6668\r\n"},
      {"loopback reply", "127.0.0.1", "192.0.2.5", "198.51.100.1", "bob", "%#LOBBY",
       r613 + "bob :127.0.0.1 6668\r\n"},
      {"remote gets ServerIP", "203.0.113.9", "192.0.2.5", "198.51.100.1", "bob", "%#Lobby",
       r613 + "bob :198.51.100.1 6668\r\n"},
      {"remote without ServerIP", "203.0.113.9", "192.0.2.5", "", "bob", "%#Lobby",
       r613 + "bob :192.0.2.5 6668\r\n"},
      {"private without staff mark", "192.0.2.5", "192.0.2.5", "", "bob", "%#Staff",
       ":dir.test 908 bob :No permissions to perform command\r\n"},
      {"private, staff on loopback", "127.0.0.1", "192.0.2.5", "198.51.100.1", "'op", "%#Staff",
       r613 + "'op :198.51.100.1 6668\r\n"},
      {"private, staff same machine", "192.0.2.5", "192.0.2.5", "198.51.100.1", "'op",
       "%#Staff", r613 + "'op :192.0.2.5 6668\r\n"},
      {"no such room", "127.0.0.1", "127.0.0.1", "", "bob", "%#None",
       ":dir.test 702 bob :Channel not found\r\n"},
      {"category deleted", "127.0.0.1", "127.0.0.1", "", "bob", "%#Orphan", ""},
  };
  for (const FindsCase& c : cases) {
    SCOPED_TRACE(c.name);
    DirFixture f;
    SetCategories(f.server().st);
    AddRoom(f.server(), 1, "%#Lobby", "GN");
    AddRoom(f.server(), 2, "%#Staff", "ST");
    AddRoom(f.server(), 3, "%#Orphan", "ZZ");
    // The addresses are put in place before Connect, so they hold for the whole life of the
    // connection.
    f.transport().peerAddress = c.peer;
    f.transport().localAddress = c.local;
    f.server().st.ServerIP = c.serverIP;
    f.Connect();
    f.client().NickName = c.nick;
    EXPECT_EQ(f.Line(std::string("FINDS ") + c.room), c.reply);
  }
  DirFixture f;
  f.Connect();
  EXPECT_EQ(f.Line("FINDS"), ":dir.test 461 nickname FINDS :Not enough parameters\r\n");
}

TEST(FindsTest, OverLoopbackSockets) {
  LiveEngine live;
  live.Call([&live] {
    SetCategories(live.server().st);
    AddRoom(live.server(), 1, "%#Lobby", "GN");
  });
  {
    LineClient local(live.dirPort());
    local.Send("FINDS %#lobby\r\n");
    EXPECT_EQ(local.ReadLine(), ":" + live.server().st.Options.ShortDir +
                                    " 613 nickname :127.0.0.1 6668");
  }
  {
    // From 127.0.0.2 the peer is neither the local end nor 127.0.0.1.
    LineClient remote(live.dirPort(), "127.0.0.2");
    remote.Send("FINDS %#lobby\r\n");
    EXPECT_EQ(remote.ReadLine(), ":dir.test 613 nickname :127.0.0.1 6668");
  }
  // The same remote address asked before this was set and got the local end; now it must get
  // ServerIP.
  live.Call([&live] { live.server().st.ServerIP = "198.51.100.1"; });
  LineClient remote(live.dirPort(), "127.0.0.2");
  remote.Send("FINDS %#lobby\r\n");
  EXPECT_EQ(remote.ReadLine(), ":dir.test 613 nickname :198.51.100.1 6668");
}

TEST(CreateTest, IrcxSyntax) {
  DirFixture f;
  SetCategories(f.server().st);
  f.Connect();
  f.client().NickName = "bob";
  // IRCX clients send name, category and owner key; the MSN order starts with the category and has
  // eight parameters.
  f.client().IRCVers = kIRCX;
  const std::string created =
      ":dir.test NOTICE bob :The room \x02#chat\x02 has been created with an OwnerKey of "
      "\x02sekrit\x02.\r\n";
  const std::string prefixNotice =
      ":dir.test NOTICE bob :This room will not be accessible by the MSN Chat Client. If you want "
      "the room to be accessible by the MSN Chat Client, use the room prefix '%#' instead of "
      "'#'\r\n";
  // A room with the plain # prefix draws two notices, the second being advice; the %# room below
  // draws only the first. The category is given as "gn" and stored as the table's "GN".
  EXPECT_EQ(f.Line("CREATE #chat gn sekrit"), created + prefixNotice);
  const RoomRecord& room = f.server().st.Rooms[1];
  EXPECT_EQ(room.Name, "#chat");
  EXPECT_EQ(room.Category, "GN");
  EXPECT_EQ(room.OwnerKey, "sekrit");
  EXPECT_EQ(room.Modes, "nt");
  EXPECT_EQ(room.Topic, "");
  EXPECT_FALSE(room.CreationTime.empty());
  // npos here means that no character other than a digit was found.
  EXPECT_EQ(room.CreationTime.find_first_not_of("0123456789"), std::string::npos);
  // The debug copy of the notice leaves the owner key out.
  std::string debug = f.DebugLog();
  EXPECT_NE(debug.find("has been created with an OwnerKey of"), std::string::npos);
  EXPECT_EQ(debug.find("sekrit"), std::string::npos);

  EXPECT_EQ(f.Line("CREATE %#chat GN k"),
            ":dir.test NOTICE bob :The room \x02%#chat\x02 has been created with an OwnerKey of "
            "\x02k\x02.\r\n");

  struct Refusal {
    const char* line;
    const char* reply;
  };
  // "#%chat" has both prefix characters but in the wrong order, and "#CHAT" clashes with the
  // existing "#chat" because names are compared without case.
  const Refusal refusals[] = {
      {"CREATE #x GN", ":dir.test 461 bob CREATE :Not enough parameters\r\n"},
      {"CREATE chat GN k", ":dir.test 706 bob :Channel name is not valid\r\n"},
      {"CREATE #%chat GN k", ":dir.test 706 bob :Channel name is not valid\r\n"},
      {"CREATE #CHAT GN k", ":dir.test 705 bob :Channel with same name exists\r\n"},
      {"CREATE #new XX k", ":dir.test 701 bob :Category not found\r\n"},
      {"CREATE #new st k", ":dir.test 908 bob :No permissions to perform command\r\n"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(f.Line(c.line), c.reply);
    // The two rooms made above stay the only ones, so none of the refused lines left a half-made
    // room.
    EXPECT_EQ(f.server().CountRooms(), 2);
  }
  f.client().NickName = "'op";
  EXPECT_NE(f.Line("CREATE #staff ST k").find("has been created"), std::string::npos);
}

TEST(CreateTest, RoomLimitComesBeforeTheCategory) {
  DirFixture f([](ServerOptions& o) { o.MaxRooms = 1; });
  SetCategories(f.server().st);
  AddRoom(f.server(), 1, "%#Full", "GN");
  f.Connect();
  f.client().IRCVers = kIRCX;
  // NOSUCH would be a 701 by itself. Getting the 999 shows that the full table is noticed first,
  // and the second line shows the same for the MSN order.
  EXPECT_EQ(f.Line("CREATE #new NOSUCH k"),
            ":dir.test 999 nickname :The limit of channels has been reached\r\n");
  f.client().IRCVers = kIRC8;
  EXPECT_EQ(f.Line("CREATE NOSUCH %#new t tn 0 x k y"),
            ":dir.test 999 nickname :The limit of channels has been reached\r\n");
}

// The rooms nobody joined that one address may hold: the sixth CREATE gets
// the 999 of a full table, staff may make more, another address has its own.
TEST(CreateTest, AnAddressHoldsAtMostItsRoomsNobodyJoinedStaffMore) {
  struct Case {
    const char* name;
    bool staff;
    const char* sixth;  // what the sixth CREATE is answered
  };
  const Case cases[] = {
      {"user", false, ":dir.test 999 maker :The limit of channels has been reached\r\n"},
      {"staff", true, ":dir.test 613 maker :127.0.0.1 6668\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirFixture f;
    SetCategories(f.server().st);
    f.Connect(1);
    f.Line("NICK maker");
    f.client(1).IsStaff = c.staff;
    // This client sent no IRCVERS, and its CREATE is read in the MSN order. Nobody joins these
    // rooms, so each one counts towards the limit of its address.
    for (int i = 0; i < 5; ++i) {
      f.Line("CREATE GN %#msn" + std::to_string(i) + " t nt 0 0 0 k");
    }
    EXPECT_EQ(f.server().CountRooms(), 5);
    // A fixed ServerIP gives the staff reply a known address whatever the earlier CREATE lines
    // stored.
    f.server().st.ServerIP = "127.0.0.1";
    EXPECT_EQ(f.Line("CREATE GN %#sixth t nt 0 0 0 k"), c.sixth);
    f.transport().Connect(Side::Directory, 2);
    f.server().TakeDirSlot(2, "127.0.0.2");
    f.Line("IRCVERS IRCX mIRC!6.1", 2);
    f.Line("NICK other", 2);
    EXPECT_NE(f.Line("CREATE %#theirs GN k", 2).find("has been created"), std::string::npos);
  }
}

TEST(CreateTest, MsnSyntax) {
  DirFixture f;
  SetCategories(f.server().st);
  f.transport().localAddress = "192.0.2.5";
  f.transport().peerAddress = "203.0.113.9";
  f.Connect();
  f.client().NickName = "bob";
  f.client().IRCVers = kIRC8;

  // ServerIP unknown: the local end is stored and sent.
  EXPECT_EQ(f.Line("CREATE GN %#Room Topic tnl 50 ownerkey hostkey x"),
            ":dir.test 613 bob :192.0.2.5 6668\r\n");
  EXPECT_EQ(f.server().st.ServerIP, "192.0.2.5");
  const RoomRecord& limited = f.server().st.Rooms[1];
  EXPECT_EQ(limited.Modes, "tnl 50");
  EXPECT_EQ(limited.OwnerKey, "ownerkey");
  EXPECT_EQ(limited.Topic, "Topic");
  EXPECT_EQ(limited.Category, "GN");
  EXPECT_NE(f.AlertLog().find("bob (127.0.0.1) created room %#Room"), std::string::npos);

  f.server().st.ServerIP = "198.51.100.1";
  EXPECT_EQ(f.Line("CREATE cp room2 T tn 0 x ownerkey2 y"),
            ":dir.test 613 bob :198.51.100.1 6668\r\n");
  const RoomRecord& plain = f.server().st.Rooms[2];
  EXPECT_EQ(plain.Name, "room2");  // no room-name check in this syntax
  EXPECT_EQ(plain.Modes, "tn");
  EXPECT_EQ(plain.OwnerKey, "ownerkey2");
  EXPECT_EQ(plain.Category, "CP");

  f.transport().peerAddress = "192.0.2.5";
  EXPECT_EQ(f.Line("CREATE GN %#Third T tn 0 x k y"), ":dir.test 613 bob :192.0.2.5 6668\r\n");
  EXPECT_NE(f.DebugLog().find("** using webchat or non-ircx"), std::string::npos);

  // Seven parameters are one too few for this order.
  EXPECT_EQ(f.Line("CREATE GN %#x T tn 0 x k"),
            ":dir.test 461 bob CREATE :Not enough parameters\r\n");
  EXPECT_EQ(f.Line("CREATE GN %#ROOM T tn 0 x k y"),
            ":dir.test 705 bob :Channel with same name exists\r\n");
  EXPECT_EQ(f.Line("CREATE ST %#Priv T tn 0 x k y"),
            ":dir.test 908 bob :No permissions to perform command\r\n");
  EXPECT_EQ(f.Line("CREATE QQ %#Priv T tn 0 x k y"), ":dir.test 701 bob :Category not found\r\n");
  EXPECT_EQ(f.server().CountRooms(), 3);
}

// Index 4 of the category table is empty, and the list must go on past the gap to reach Teens at
// 5.
TEST(ListCatsTest, TableOrderAndPrivateFiltering) {
  DirFixture f;
  SetCategories(f.server().st);
  f.server().st.Categories[2].Name = "$$NICKNAME$$ fans";  // category texts are not expanded
  f.Connect();
  f.client().NickName = "bob";
  // The literal is split because A is a hex digit: "\x02A" in one piece would be read as the
  // single character 0x2A.
  const std::string header = ":dir.test NOTICE bob :\x02" "Avaliable Categories\x02\r\n";
  EXPECT_EQ(f.Line("LISTCATS"), header +
                                    ":dir.test NOTICE bob :GN - General\r\n"
                                    ":dir.test NOTICE bob :CP - $$NICKNAME$$ fans\r\n"
                                    ":dir.test NOTICE bob :TN - Teens\r\n");
  f.client().NickName = "'op";
  std::string staff = f.Line("LISTCATS");
  // Searching for three lines in a row also proves the order: the private category appears at its
  // place in the table, not at the end.
  EXPECT_NE(staff.find(":dir.test NOTICE 'op :CP - $$NICKNAME$$ fans\r\n"
                       ":dir.test NOTICE 'op :ST - Staff room\r\n"
                       ":dir.test NOTICE 'op :TN - Teens\r\n"),
            std::string::npos)
      << staff;
}

}  // namespace
}  // namespace tarvelon
