// Owners, hosts and voice in a room, and what they do to it: MODE, KICK,
// INVITE, TOPIC; KILL by staff. Each command with the dialects and statuses
// that may and may not, and the same lines with strict_dialect as written.

#include <gtest/gtest.h>

#include "chat/room_modes.h"
#include "tests/chat/chat_fixture.h"
#include "tests/chat/live_clients.h"

namespace tarvelon::testing {
namespace {

// Writes down the calls made to Services in the order they come, as a letter and a slot: "D4 " for
// a disconnect, "R4 " for a change of room or status. Comparing the whole string proves the slot,
// the order and that nothing else was told.
class EventServices : public ServicesHooks {
 public:
  void ClientDisconnected(int slot) override { events += "D" + std::to_string(slot) + " "; }
  void ClientRoomChanged(int slot) override { events += "R" + std::to_string(slot) + " "; }
  std::string events;
};

// The tests call SetUpRoom themselves instead of having it run as SetUp, so that one can switch to
// the strict dialect first and a table test can build the room anew after each Restart. Slots 1 to
// 4 are members in falling order of status, and slot 5 is the outsider.
class RoomPowers : public ChatFixture {
 protected:
  // #r with owner key "ok" and host key "hk": owner (IRC8, slot 1), host
  // (plain IRC, slot 2), voiced (IRC7, slot 3), troll (IRC5, slot 4); bob
  // (plain IRC, slot 5) in no room.
  void SetUpRoom() {
    server().SetServicesHooks(&services);
    r = AddRoom("#r");
    room(r).OwnerKey = "ok";
    room(r).HostKey = "hk";
    RegisterMsn(1, "owner", "IRC8");
    RegisterIrc(2, "host");
    RegisterMsn(3, "voiced", "IRC7");
    RegisterMsn(4, "troll", "IRC5");
    RegisterIrc(5, "bob");
    // The key given at JOIN decides the status: "ok" makes an owner, "hk" a host. Voice has no
    // key, so slot 3 gets it by MODE, which has to wait until both the owner and that client are
    // in the room.
    Line(1, "JOIN #r ok");
    Line(2, "JOIN #r hk");
    Line(3, "JOIN #r");
    Line(4, "JOIN #r");
    Line(1, "MODE #r +v voiced");
    // The joins and the +v have filled the outputs and the event string. Both are emptied so that
    // a test sees only what its own lines cause.
    TakeAll();
    services.events.clear();
  }
  // The hooks object is a member of this class and is destroyed before the base fixture is. Taking
  // the pointer away first keeps the server from calling it after that.
  void TearDown() override { server().SetServicesHooks(nullptr); }
  // Builds the sender prefix from the slot as it is now. Where a line releases the slot, the
  // prefix has to be taken beforehand, as the KILL test does.
  std::string Id(int slot) { return ":" + client(slot).NickName + "!" + client(slot).Ident; }
  // What every member of #r received, the same for all of them.
  std::string RoomHeard() {
    // Slot 1 sets the text the others are compared with and is read even if it has left. Slots 2
    // to 4 count only while they are in a room. Reading empties them, so a second call returns
    // only newer lines, and a reply meant for one member must be taken before this is called.
    std::string heard = Take(1);
    for (int slot = 2; slot <= 4; ++slot) {
      if (!client(slot).RoomName.empty()) {
        EXPECT_EQ(Take(slot), heard) << "slot " << slot;
      }
    }
    return heard;
  }

  EventServices services;
  int r = 0;
};

// Follows one room through a kick, a ban and later joins. The kick removes the troll but does not
// keep it out; the ban does that at the next JOIN.
TEST_F(RoomPowers, OwnerKicksAndBansATrollALaterJoinerSeesTheMarks) {
  SetUpRoom();
  EXPECT_EQ(client(1).RoomStatus, MemberStatus::Owner);
  EXPECT_EQ(client(2).RoomStatus, MemberStatus::Host);
  EXPECT_EQ(client(3).RoomStatus, MemberStatus::Voice);

  Line(1, "KICK #r troll :go away");
  const std::string kick = Id(1) + " KICK #r troll :go away\r\n";
  // The kicked client gets the KICK line too. It is read separately because RoomHeard passes over
  // slot 4 once that client is out of the room.
  EXPECT_EQ(Take(4), kick);
  EXPECT_EQ(RoomHeard(), kick);
  EXPECT_EQ(client(4).RoomName, "");
  EXPECT_EQ(room(r).Members, 3);
  EXPECT_EQ(services.events, "R4 ");  // told as for a PART

  // A bare nickname is widened to a full mask: "troll" becomes "troll!*@*", and that form is what
  // the room hears and the ban list shows.
  Line(1, "MODE #r +b troll");
  EXPECT_EQ(RoomHeard(), Id(1) + " MODE #r +b troll!*@*\r\n");
  Line(4, "JOIN #r");
  EXPECT_EQ(Take(4), ":chat.test 474 troll #r :Cannot join channel (+b)\r\n");
  EXPECT_EQ(room(r).Members, 3);
  // The letter b with no sign and no mask asks for the ban list instead of changing it.
  Line(2, "MODE #r b");
  EXPECT_EQ(Take(2),
            ":chat.test 367 host #r troll!*@*\r\n:chat.test 368 host #r :End of Channel Ban "
            "List\r\n");

  // A later joiner of each dialect sees the owner, host and voice marked.
  struct Case {
    const char* dialect;  // "" for a plain IRC client
    const char* entries;
  };
  // The marks are "." for owner, "@" for host and "+" for voice, and a plain member has none. In
  // the MSN dialects each name also carries a prefix, "H,U,RX," for IRC5 and "H,U,RXB," for IRC8,
  // with the mark after it. Every entry ends in a space, the last one too.
  const Case cases[] = {
      {"", "later +voiced @host .owner "},
      {"IRC5", "H,U,RX,later H,U,RX,+voiced H,U,RX,@host H,U,RX,.owner "},
      {"IRC8", "H,U,RXB,later H,U,RXB,+voiced H,U,RXB,@host H,U,RXB,.owner "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    if (*c.dialect) {
      RegisterMsn(6, "later", c.dialect);
    } else {
      RegisterIrc(6, "later");
    }
    Line(6, "JOIN #r");
    const std::string joined = Take(6);
    EXPECT_NE(joined.find(":chat.test 353 later = #r :" + std::string(c.entries) + "\r\n"),
              std::string::npos)
        << joined;
    // Leaving frees slot 6 and the nickname "later" for the next dialect.
    Line(6, "QUIT");
    TakeAll();
  }
  Line(2, "WHO #r");
  const std::string who = Take(2);
  EXPECT_NE(who.find(" owner H. :0 "), std::string::npos) << who;
  EXPECT_NE(who.find(" host H@ :0 "), std::string::npos) << who;
  EXPECT_NE(who.find(" voiced H+ :0 "), std::string::npos) << who;
  Line(5, "WHOIS host");
  EXPECT_NE(Take(5).find(":chat.test 319 bob host :@#r\r\n"), std::string::npos);
}

TEST_F(RoomPowers, StrictDialectKeepsTheWrittenLines) {
  // Has to come before SetUpRoom: with the strict dialect on, the key "ok" at JOIN gives no owner
  // status, and the +v of the setup changes nothing.
  SetStrictDialect(true);
  SetUpRoom();
  EXPECT_EQ(client(1).RoomStatus, MemberStatus::None);
  Line(1, "KICK #r troll :go away");
  EXPECT_EQ(Take(1), ":chat.test 421 owner KICK :Unknown command\r\n");
  EXPECT_EQ(client(4).RoomName, "#r");
  Line(1, "MODE #r +b troll");
  Line(1, "MODE #r +m");
  Line(1, "TOPIC #r :x");
  Line(1, "INVITE bob #r");
  Line(1, "KILL troll");
  Line(1, "PROP #r ONJOIN :hi");
  Line(1, "LISTX");
  Line(1, "ACCESS #r ADD DENY troll");
  // Eight lines get six replies. The two MODE lines are passed over without an answer, which is
  // why the modes are checked afterwards to be still "nt". KILL has a notice of its own instead of
  // 421.
  EXPECT_EQ(Take(1),
            ":chat.test 421 owner TOPIC :Unknown command\r\n"
            ":chat.test 421 owner INVITE :Unknown command\r\n"
            ":chat.test NOTICE owner :Sorry! I didn't add /KILL for clients yet :(\r\n"
            ":chat.test 421 owner PROP :Unknown command\r\n"
            ":chat.test 421 owner LISTX :Unknown command\r\n"
            ":chat.test 421 owner ACCESS :Unknown command\r\n");
  EXPECT_EQ(room(r).Modes, "nt");
  Line(5, "PRIVMSG #r :from outside");  // as written, a non-member reaches the room
  EXPECT_EQ(Take(4), Id(5) + " PRIVMSG #r :from outside\r\n");
  Line(5, "JOIN #r");
  const std::string joined = Take(5);
  // No marks appear in the list, as nobody in the room has a status.
  EXPECT_NE(joined.find(":chat.test 353 bob = #r :bob troll voiced host owner \r\n"),
            std::string::npos)
      << joined;
}

// KICK by each status, at each status; the actor's answer, "" when the
// target is out.
TEST_F(RoomPowers, KickByStatus) {
  struct Case {
    const char* name;
    int actor;
    std::string line;
    int target;  // the slot kicked when `reply` is ""
    std::string reply;
  };
  // The refusals tell different things apart: 442 when the sender is not in the room, 482 when it
  // is but ranks too low, 485 when a host aims at an owner. Likewise 401 is for a nickname nobody
  // has and 441 for bob, who is connected but not a member.
  const Case cases[] = {
      {"owner kicks host", 1, "KICK #r host", 2, ""},
      {"host kicks troll", 2, "KICK #r troll :bye", 4, ""},
      {"host cannot kick the owner", 2, "KICK #r owner", 0,
       ":chat.test 485 host #r :You're not channel owner\r\n"},
      {"voice cannot kick", 3, "KICK #r troll", 0,
       ":chat.test 482 voiced #r :You're not channel operator\r\n"},
      {"a member cannot kick", 4, "KICK #r voiced", 0,
       ":chat.test 482 troll #r :You're not channel operator\r\n"},
      {"an outsider cannot kick", 5, "KICK #r troll", 0,
       ":chat.test 442 bob #r :You're not on that channel\r\n"},
      {"no such nick", 1, "KICK #r nobody", 0, ":chat.test 401 owner nobody :No such nick/channel\r\n"},
      {"not in the room", 1, "KICK #r bob", 0,
       ":chat.test 441 owner bob #r :They aren't on that channel\r\n"},
      {"no such room", 1, "KICK #none troll", 0, ":chat.test 403 owner #none :No such channel\r\n"},
      {"too short", 1, "KICK #r", 0, ":chat.test 461 owner KICK :Not enough parameters\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A kick changes the room for the rows after it, so each row starts with a new server and all
    // four members.
    Restart();
    SetUpRoom();
    Line(c.actor, c.line);
    if (c.reply.empty()) {
      EXPECT_EQ(client(c.target).RoomName, "");
      EXPECT_EQ(client(c.target).RoomStatus, MemberStatus::None);
      // The kicked client keeps its connection and nickname and loses only its room and status.
      // The match ends at the colon because two of the rows give different reasons, one of them
      // none at all.
      EXPECT_NE(Take(c.target).find(Id(c.actor) + " KICK #r " + client(c.target).NickName + " :"),
                std::string::npos);
      EXPECT_EQ(room(r).Members, 3);
    } else {
      EXPECT_EQ(Take(c.actor), c.reply);
      EXPECT_EQ(room(r).Members, 4);
    }
  }
}

// MODE on members: who may give and take owner, host and voice.
TEST_F(RoomPowers, MemberModesByStatus) {
  // The field after holds the status expected whether or not the change is accepted, so a refused
  // row also proves that the target was left as it was.
  struct Case {
    const char* name;
    int actor;
    const char* line;
    int target;
    MemberStatus after;
    std::string reply;  // to the actor, besides the room's MODE line
  };
  // A host may give and take voice and may drop its own status, but anything that makes or touches
  // an owner gets 485. An owner may also make other owners.
  const Case cases[] = {
      {"owner makes a host", 1, "MODE #r +o troll", 4, MemberStatus::Host, ""},
      {"owner makes an owner", 1, "MODE #r +q troll", 4, MemberStatus::Owner, ""},
      {"host voices", 2, "MODE #r +v troll", 4, MemberStatus::Voice, ""},
      {"host takes voice", 2, "MODE #r -v voiced", 3, MemberStatus::None, ""},
      {"host cannot make an owner", 2, "MODE #r +q troll", 4, MemberStatus::None,
       ":chat.test 485 host #r :You're not channel owner\r\n"},
      {"host cannot act on the owner", 2, "MODE #r -q owner", 1, MemberStatus::Owner,
       ":chat.test 485 host #r :You're not channel owner\r\n"},
      {"host drops its own status", 2, "MODE #r -o host", 2, MemberStatus::None, ""},
      {"voice cannot voice", 3, "MODE #r +v troll", 4, MemberStatus::None,
       ":chat.test 482 voiced #r :You're not channel operator\r\n"},
      {"outsider", 5, "MODE #r +o bob", 5, MemberStatus::None,
       ":chat.test 442 bob #r :You're not on that channel\r\n"},
      {"not a member", 1, "MODE #r +o bob", 5, MemberStatus::None,
       ":chat.test 441 owner bob #r :They aren't on that channel\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    SetUpRoom();
    Line(c.actor, c.line);
    EXPECT_EQ(client(c.target).RoomStatus, c.after);
    const std::string heard = Take(c.actor);
    if (c.reply.empty()) {
      // Cuts off the first eight characters, so "MODE #r +o troll" leaves "+o troll". An accepted
      // change is repeated to the room in just that form.
      std::string change = std::string(c.line).substr(std::string("MODE #r ").size());
      EXPECT_EQ(heard, Id(c.actor) + " MODE #r " + change + "\r\n");
      // Services hears of the target once, even when someone else made the change.
      EXPECT_EQ(services.events, "R" + std::to_string(c.target) + " ");
    } else {
      EXPECT_EQ(heard, c.reply);
    }
  }
}

// Staff status stands in for membership and rank: bob is in no room, yet he takes the owner's
// status away and kicks him. It does not make him a member, so he cannot be kicked himself.
TEST_F(RoomPowers, StaffActOnEveryRoom) {
  SetUpRoom();
  server().SetStaff(5, true, 1);
  Line(5, "MODE #r -q owner");
  EXPECT_EQ(client(1).RoomStatus, MemberStatus::None);
  Line(5, "KICK #r owner");
  EXPECT_EQ(client(1).RoomName, "");
  Line(2, "KICK #r bob");  // staff outside the room: not a member to kick
  // Slot 2 was not read in between, so the three lines show the order of events as well. A kick
  // with no reason carries the kicker's nickname, here "bob".
  EXPECT_EQ(Take(2), Id(5) + " MODE #r -q owner\r\n" + Id(5) + " KICK #r owner :bob\r\n" +
                         ":chat.test 441 host bob #r :They aren't on that channel\r\n");
}

// One room goes through all the modes and earlier ones stay set, so the order of the steps
// matters: the mode list further down contains what was switched on before it.
TEST_F(RoomPowers, RoomModesRefuseMessagesAndJoins) {
  SetUpRoom();
  // A banned member below voice is not heard.
  Line(1, "MODE #r +b troll");
  TakeAll();
  // The ban does not remove a member. It stays in the room, can still read, and is refused only
  // when it speaks.
  Line(4, "PRIVMSG #r :still here");
  EXPECT_EQ(Take(4), ":chat.test 404 troll #r :Cannot send to channel\r\n");
  Line(1, "MODE #r -b troll!*@*");
  EXPECT_EQ(RoomHeard(), Id(1) + " MODE #r -b troll!*@*\r\n");
  // +m: only voice and above speak.
  Line(2, "MODE #r +m");
  EXPECT_EQ(RoomHeard(), Id(2) + " MODE #r +m\r\n");
  Line(4, "PRIVMSG #r :can anyone hear me");
  EXPECT_EQ(Take(4), ":chat.test 404 troll #r :Cannot send to channel\r\n");
  // The refusal goes to the sender alone; the message itself must not have reached anyone.
  EXPECT_EQ(Take(1), "");
  Line(3, "PRIVMSG #r :I can speak");
  EXPECT_EQ(Take(1), Id(3) + " PRIVMSG #r :I can speak\r\n");
  // n: a non-member's message is refused.
  Line(5, "NOTICE #r :from outside");
  EXPECT_EQ(Take(5), ":chat.test 404 bob #r :Cannot send to channel\r\n");
  // +w: no whispers below host.
  Line(1, "MODE #r +w");
  TakeAll();
  Line(4, "WHISPER #r voiced :psst");
  EXPECT_EQ(Take(4), ":chat.test 923 troll #r :Does not permit whispers\r\n");
  // The host passes +w, so the mode depends on the sender's status and not on the one whispered
  // to.
  Line(2, "WHISPER #r voiced :psst");
  EXPECT_NE(Take(3).find(" WHISPER #r voiced :psst\r\n"), std::string::npos);
  TakeAll();
  // +k and +l: the key is never shown; the limit refuses at JOIN.
  Line(1, "MODE #r +kl secret 4");
  EXPECT_EQ(RoomHeard(), Id(1) + " MODE #r +kl * 4\r\n");
  EXPECT_EQ(room(r).MemberKey, "secret");
  server().st.Options.SubscriberMode = true;
  Line(2, "MODE #r");
  // The list starts with S because SubscriberMode was just switched on, then come the n and t the
  // room began with and m, w, k and l as they were added. Only the limit follows; the key is left
  // out even for a host.
  EXPECT_EQ(Take(2), ":chat.test 324 host #r +Sntmwkl 4\r\n");
  // Four members already meet the limit of 4, and the right key does not get a fifth one in.
  Line(5, "JOIN #r secret");
  EXPECT_EQ(Take(5), ":chat.test 471 bob #r :Cannot join channel (+l)\r\n");
  // One unknown letter does not spoil the rest: x gets its 472 first, then l is removed and
  // announced.
  Line(1, "MODE #r -lx");
  EXPECT_EQ(Take(1), ":chat.test 472 owner x :is unknown mode char to me\r\n" + Id(1) +
                         " MODE #r -l\r\n");
  TakeAll();
  Line(5, "JOIN #r");
  EXPECT_EQ(Take(5), ":chat.test 475 bob #r :Cannot join channel (+k)\r\n");
  Line(5, "JOIN #r secret");
  EXPECT_EQ(client(5).RoomName, "#r");
}

// No JOIN can give a key with a space (its words split there), so such a key
// would shut the room to everyone: both ways of setting one refuse it. MODE
// reads a ":" parameter whole, not as its first word with the colon.
TEST_F(RoomPowers, AKeyWithASpaceIsRefusedAndTheRoomStaysOpen) {
  SetUpRoom();
  struct Case {
    int slot;
    const char* line;
    std::string reply;  // to the sender; the room hears nothing
  };
  // MODE drops the bad key without a word, while PROP answers 906. The second row is a key that is
  // nothing but a space.
  const Case cases[] = {
      {2, "MODE #r +k :two words", ""},
      {2, "MODE #r +k : ", ""},
      {1, "PROP #r MEMBERKEY :two words", ":chat.test 906 owner #r :Bad value specified\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line(c.slot, c.line);
    // The sender's reply is taken first, since RoomHeard would otherwise count it as something the
    // room was told.
    EXPECT_EQ(Take(c.slot), c.reply);
    EXPECT_EQ(RoomHeard(), "");
    EXPECT_EQ(room(r).MemberKey, "");
    EXPECT_FALSE(HasMode(room(r), 'k'));
  }
  // With no key set, the words after the room name do not matter and the join succeeds.
  Line(5, "JOIN #r two words");
  EXPECT_EQ(client(5).RoomName, "#r");
}

// An invitation lets one client past +i once. Only a host or owner can give it while the mode is
// set, and it is of no use to someone already in the room.
TEST_F(RoomPowers, InviteOnlyWithInvite) {
  SetUpRoom();
  Line(2, "MODE #r +i");
  TakeAll();
  Line(5, "JOIN #r");
  EXPECT_EQ(Take(5), ":chat.test 473 bob #r :Cannot join channel (+i)\r\n");
  Line(4, "INVITE bob #r");  // a member below host, while +i
  EXPECT_EQ(Take(4), ":chat.test 482 troll #r :You're not channel operator\r\n");
  Line(2, "INVITE bob #r");
  // The inviter gets 341 as a receipt and the invited client gets the INVITE line itself; the room
  // is not part of the exchange.
  EXPECT_EQ(Take(2), ":chat.test 341 host bob #r\r\n");
  EXPECT_EQ(Take(5), Id(2) + " INVITE bob :#r\r\n");
  Line(2, "INVITE troll #r");
  EXPECT_EQ(Take(2), ":chat.test 443 host troll #r :is already on channel\r\n");
  Line(5, "JOIN #r");
  EXPECT_EQ(client(5).RoomName, "#r");
  // The invitation is used up.
  Line(5, "PART #r");
  TakeAll();
  Line(5, "JOIN #r");
  EXPECT_EQ(Take(5), ":chat.test 473 bob #r :Cannot join channel (+i)\r\n");
}

// Setting the topic needs membership, and host status as long as t is set. Reading it needs
// neither, as bob shows from outside the room.
TEST_F(RoomPowers, TopicByHostsUnderT) {
  SetUpRoom();
  Line(4, "TOPIC #r :trolled");  // the room is +t
  EXPECT_EQ(Take(4), ":chat.test 482 troll #r :You're not channel operator\r\n");
  Line(5, "TOPIC #r :from outside");
  EXPECT_EQ(Take(5), ":chat.test 442 bob #r :You're not on that channel\r\n");
  Line(2, "TOPIC #r :Welcome all");
  EXPECT_EQ(RoomHeard(), Id(2) + " TOPIC #r :Welcome all\r\n");
  Line(5, "TOPIC #r");
  // The time of the change comes from the clock, so it is read back from the room to build the
  // expected 333 line.
  const std::string time = std::to_string(room(r).TopicTime);
  EXPECT_EQ(Take(5), ":chat.test 332 bob #r :Welcome all\r\n:chat.test 333 bob #r host " + time +
                         "\r\n");
  // A joiner is shown the topic: 333 too in the IRCX dialect.
  Line(5, "JOIN #r");
  EXPECT_NE(Take(5).find(" JOIN #r\r\n:chat.test 332 bob #r :Welcome all\r\n:chat.test 333 bob "
                         "#r host " + time + "\r\n:chat.test 353 "),
            std::string::npos);
  RegisterMsn(6, "eight", "IRC8");
  Line(6, "JOIN #r");
  // 353 directly after 332 proves that an IRC8 client gets no 333.
  EXPECT_NE(Take(6).find(" :#r\r\n:chat.test 332 eight #r :Welcome all\r\n:chat.test 353 "),
            std::string::npos);
  // Without t any member sets it.
  Line(1, "MODE #r -t");
  TakeAll();
  // A colon with nothing after it clears the topic, while no parameter at all asks for it; the
  // answer is then 331.
  Line(4, "TOPIC #r :");
  EXPECT_EQ(RoomHeard(), Id(4) + " TOPIC #r :\r\n");
  Line(4, "TOPIC #r");
  EXPECT_EQ(Take(4), ":chat.test 331 troll #r :No topic is set\r\n");
}

TEST_F(RoomPowers, KillByStaffAndByOthers) {
  SetUpRoom();
  Line(4, "KILL voiced :because");
  EXPECT_EQ(Take(4), ":chat.test 481 troll :Permission Denied- You're not an IRC operator\r\n");
  server().SetStaff(5, true, 1);
  Line(5, "KILL nobody");
  EXPECT_EQ(Take(5), ":chat.test 401 bob nobody :No such nick/channel\r\n");
  // KILL releases the slot, so the prefix and the address are copied while they still belong to
  // the troll.
  const std::string id4 = Id(4);
  const std::string address = client(4).IPAddress;
  Line(5, "KILL troll :flooding");
  EXPECT_TRUE(Closed(4));
  // The killed client sees who did it and then the ERROR line. The room is shown a QUIT with the
  // same reason in place of the KILL.
  EXPECT_EQ(Take(4), Id(5) + " KILL troll :flooding\r\nERROR :Closing Link: troll[" + address +
                         "]: Killed (bob (flooding))\r\n");
  EXPECT_EQ(RoomHeard(), id4 + " QUIT :Killed (bob (flooding))\r\n");
  EXPECT_EQ(room(r).Members, 3);
  // A single "D4 " means the disconnect stands alone: no change of room is reported for the same
  // client.
  EXPECT_EQ(services.events, "D4 ");
  EXPECT_NE(rec().dir.Read("alerts.log").find("(troll) was killed by bob: flooding"),
            std::string::npos);
}

TEST_F(RoomPowers, PropertiesAskedForAndChanged) {
  SetUpRoom();
  struct Case {
    int slot;
    const char* line;
    std::string reply;  // to the sender
  };
  // The rows share one room and run in order; the ONJOIN text read by bob near the end was set in
  // the first. Hosts may set the greetings but not the owner key, and the room's name is closed
  // even to the owner. HOSTKEY is listed with no value and announced as "*".
  const Case cases[] = {
      {2, "PROP #r ONJOIN :Welcome to #r", Id(2) + " PROP #r ONJOIN :Welcome to #r\r\n"},
      {2, "PROP #r ONPART :Bye", Id(2) + " PROP #r ONPART :Bye\r\n"},
      {4, "PROP #r SUBJECT :trolls", ":chat.test 908 troll :No permissions to perform command\r\n"},
      {2, "PROP #r OWNERKEY :mine", ":chat.test 908 host :No permissions to perform command\r\n"},
      {1, "PROP #r HOSTKEY :newhost", Id(1) + " PROP #r HOSTKEY :*\r\n"},
      {1, "PROP #r NAME :#other", ":chat.test 908 owner :No permissions to perform command\r\n"},
      {1, "PROP #r COLOUR :red", ":chat.test 905 owner #r COLOUR :Bad property specified\r\n"},
      {5, "PROP #r ONJOIN,HOSTKEY",
       ":chat.test 818 bob #r ONJOIN :Welcome to #r\r\n:chat.test 818 bob #r HOSTKEY\r\n"
       ":chat.test 819 bob #r :End of properties\r\n"},
      {5, "PROP #none TOPIC", ":chat.test 403 bob #none :No such channel\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line(c.slot, c.line);
    EXPECT_EQ(Take(c.slot), c.reply);
    // A key is shown to nobody, the owner included.
    for (int slot = 1; slot <= 5; ++slot) EXPECT_EQ(Take(slot).find("newhost"), std::string::npos);
  }
  EXPECT_EQ(room(r).HostKey, "newhost");
  // ONJOIN reaches the next joiner as a notice from the room, ONPART the parter.
  Line(5, "JOIN #r newhost");
  // The new host key is tried out by joining with it. The order matters to the joiner: the end of
  // the names list, then the MODE line that makes it host, then the greeting.
  const std::string joined = Take(5);
  EXPECT_NE(joined.find(":chat.test 366 bob #r :End of /NAMES list.\r\n" + Id(5) +
                        " MODE #r +o bob\r\n:#r NOTICE #r :Welcome to #r\r\n"),
            std::string::npos)
      << joined;
  // The farewell comes before the PART line, while the client is still in the room.
  Line(5, "PART #r");
  EXPECT_EQ(Take(5), ":#r NOTICE #r :Bye\r\n" + Id(5) + " PART #r\r\n");
}

TEST_F(RoomPowers, ListxWithQueryTerms) {
  SetUpRoom();
  // The s among its modes hides this room from bob until he joins it.
  AddRoom("#quiet", "nts");
  room(r).Topic = "chat here";
  Line(1, "MODE #r +l 10");
  TakeAll();
  const std::string start = ":chat.test 811 bob :Start of ListX\r\n";
  const std::string end = ":chat.test 817 bob :End of ListX\r\n";
  // After the modes come the member count, 4, and the limit, 10. The letter l is not among the
  // modes shown.
  const std::string entry = ":chat.test 812 bob #r +nt 4 10 :chat here\r\n";
  struct Case {
    const char* line;
    std::string reply;
  };
  // Both comparisons exclude the number itself: with 4 members #r meets ">3" but not "<4". N= and
  // T= match name and topic with wildcards, ignoring case in the name, and terms joined by commas
  // must all hold. A last number limits the entries; one match under a limit of 1 is not reported
  // as cut.
  const Case cases[] = {
      {"LISTX", start + entry + end},  // #quiet is secret
      {"LISTX >3", start + entry + end},
      {"LISTX <4", start + end},
      {"LISTX N=#R*,T=*here", start + entry + end},
      {"LISTX #nothing", start + end},
      {"LISTX >0 1", start + entry + end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line(5, c.line);
    EXPECT_EQ(Take(5), c.reply);
  }
  Line(5, "JOIN #quiet");
  TakeAll();
  Line(5, "LISTX <4 1");
  // A member sees its own secret room. It has one member, 0 stands for no limit and the topic is
  // empty.
  EXPECT_EQ(Take(5), start + ":chat.test 812 bob #quiet +nts 1 0 :\r\n" + end);
  // Two rooms now have more than 0 members, so a limit of 1 leaves one out and 816 says so.
  Line(5, "LISTX >0 1");  // a limit reached: the rest is cut
  EXPECT_EQ(Take(5), start + entry + ":chat.test 816 bob :Truncation of ListX\r\n" + end);
}

TEST_F(RoomPowers, AccessListKeptByOwnersAndHosts) {
  SetUpRoom();
  struct Case {
    int slot;
    const char* line;
    std::string reply;
  };
  // The list is not reset between rows, so each depends on those before it. "BOB" is a duplicate
  // because masks are compared without regard to case. "soon" fails as a duration, while 0 means
  // the entry does not expire. CLEAR by a host takes away the VOICE entry, so the DELETE that
  // follows no longer finds it.
  const Case cases[] = {
      {2, "ACCESS #r ADD VOICE later 0 :regular",
       ":chat.test 801 host #r VOICE later!*@* 0 host :regular\r\n"},
      {2, "ACCESS #r ADD OWNER bob", ":chat.test 913 host #r :No access\r\n"},
      {1, "ACCESS #r ADD OWNER bob", ":chat.test 801 owner #r OWNER bob!*@* 0 owner :\r\n"},
      {1, "ACCESS #r ADD OWNER BOB", ":chat.test 914 owner #r OWNER BOB!*@* :Duplicate access entry\r\n"},
      {4, "ACCESS #r ADD DENY *!*@*", ":chat.test 913 troll #r :No access\r\n"},
      {4, "ACCESS #r", ":chat.test 913 troll #r :No access\r\n"},
      {2, "ACCESS #r ADD FRIEND x", ":chat.test 903 host #r :Bad level\r\n"},
      {2, "ACCESS #r ADD DENY x soon", ":chat.test 906 host #r :Bad value specified\r\n"},
      {2, "ACCESS #r SHOUT", ":chat.test 900 host #r :Bad command\r\n"},
      {2, "ACCESS #r DELETE GRANT nobody",
       ":chat.test 915 host #r GRANT nobody!*@* :Unknown access entry\r\n"},
      {2, "ACCESS #r LIST",
       ":chat.test 803 host #r :Start of access entries\r\n"
       ":chat.test 804 host #r VOICE later!*@* 0 host :regular\r\n"
       ":chat.test 804 host #r OWNER bob!*@* 0 owner :\r\n"
       ":chat.test 805 host #r :End of access entries\r\n"},
      {2, "ACCESS #r CLEAR", ":chat.test 820 host #r * :Clear\r\n"},  // hosts clear VOICE only
      {2, "ACCESS #r DELETE VOICE later",
       ":chat.test 915 host #r VOICE later!*@* :Unknown access entry\r\n"},
      {5, "ACCESS #none LIST", ":chat.test 403 bob #none :No such channel\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line(c.slot, c.line);
    EXPECT_EQ(Take(c.slot), c.reply);
  }
  // The test stops here if the count is wrong, since the join below relies on bob's entry being
  // the one left.
  ASSERT_EQ(room(r).Access.size(), 1u);  // the owner's OWNER entry stays
  // The OWNER entry makes bob an owner at JOIN, announced as a key's is.
  Line(5, "JOIN #r");
  EXPECT_EQ(client(5).RoomStatus, MemberStatus::Owner);
  EXPECT_NE(Take(1).find(Id(5) + " MODE #r +q bob\r\n"), std::string::npos);
}

// The two levels work in opposite directions: GRANT lets bob past both +i and the key, DENY keeps
// the troll out although nothing else about the room would.
TEST_F(RoomPowers, AccessGrantLetsInAndDenyExpires) {
  SetUpRoom();
  Line(1, "MODE #r +ik secret");
  Line(2, "ACCESS #r ADD GRANT bob");
  Line(2, "KICK #r troll");
  // The number is a duration in minutes. This entry is added last, which is what lets the test
  // find it at the back of the list.
  Line(2, "ACCESS #r ADD DENY troll 5 :cool off");
  TakeAll();
  Line(5, "JOIN #r");  // past +i and the key
  EXPECT_EQ(client(5).RoomName, "#r");
  // Opens the room again, so that the refusal of the troll can only be due to the DENY entry.
  Line(1, "MODE #r -ik");
  TakeAll();
  Line(4, "JOIN #r");
  EXPECT_EQ(Take(4), ":chat.test 913 troll #r :No access\r\n");
  // Five minutes later the entry is gone.
  room(r).Access.back().Expires = UnixTimeNow() - 1;
  // The end of the entry was moved one second into the past instead of waiting for it. An expired
  // entry neither refuses the join nor appears in the list.
  Line(4, "JOIN #r");
  EXPECT_EQ(client(4).RoomName, "#r");
  Line(2, "ACCESS #r LIST");
  EXPECT_EQ(Take(2).find("DENY"), std::string::npos);
}

// The owner's conversation over real sockets: a room made on the
// directory, its maker in with the owner key, a troll kicked and banned.
TEST(RoomPowersLive, OwnerKicksAndBansATrollOverTheChatPort) {
  LiveEngine engine;
  CreateRoomOnDirectory(engine, "%#Den");
  LineClient owner(engine.chatPort()), troll(engine.chatPort()), later(engine.chatPort());
  RegisterMsn(owner, "IRC7", "owner");
  RegisterIrc(troll, "troll");
  RegisterIrc(later, "later");
  // The clients use separate connections, so nothing orders their lines. Waiting for the reply to
  // each join before the next client sends keeps the owner in the room first and the troll in
  // before the kick.
  owner.Send("JOIN %#Den ownerkey\r\n");
  ASSERT_NE(LineWith(owner, " MODE %#Den +q owner"), "");
  troll.Send("JOIN %#Den\r\n");
  ASSERT_NE(LineWith(troll, " 366 "), "");
  ASSERT_NE(LineWith(owner, " JOIN H,U,RX :%#Den"), "");

  // Two commands go out in one write, and the server must split them at the line end and carry
  // them out in order.
  owner.Send("KICK %#Den troll :enough\r\nMODE %#Den +b troll\r\n");
  EXPECT_NE(LineWith(troll, " KICK %#Den troll :enough"), "");
  EXPECT_NE(LineWith(owner, " MODE %#Den +b troll!*@*"), "");
  troll.Send("JOIN %#Den\r\n");
  EXPECT_EQ(LineWith(troll, " 474 "), ":chat.test 474 troll %#Den :Cannot join channel (+b)");
  later.Send("JOIN %#Den\r\n");
  // The troll is absent and the owner carries its mark, so the list confirms both the kick and the
  // status given by the key.
  EXPECT_EQ(LineWith(later, " 353 "), ":chat.test 353 later = %#Den :later .owner ");
  EXPECT_EQ(engine.Call([&] { return engine.server().st.Rooms[1].Members; }), 2);
}

// IRCX (state 1) and MODE ISIRCX (state 0): an IRCX-dialect client, named or
// not yet, is told the room-power commands in the option list; an MSN client
// and strict_dialect get the written line with "*".
TEST_F(RoomPowers, IrcxStateNamesTheRoomPowerCommands) {
  struct Case {
    const char* client;  // "fresh" (a nickname, no dialect yet), "ircx", "irc8"
    bool strict;
    const char* line;
    const char* reply;
  };
  // A client with a nickname but no dialect yet counts as IRCX here. The first number is the
  // state, 1 for IRCX and 0 for MODE ISIRCX; the last field is the option list, or "*" when there
  // is nothing to name.
  const Case cases[] = {
      {"fresh", false, "IRCX", "1 0 GateKeeper,NTLM,ANON 512 ACCESS,PROP,LISTX"},
      {"fresh", false, "MODE ISIRCX", "0 0 GateKeeper,NTLM,ANON 512 ACCESS,PROP,LISTX"},
      {"ircx", false, "IRCX", "1 0 GateKeeper,NTLM,ANON 512 ACCESS,PROP,LISTX"},
      {"ircx", false, "MODE ISIRCX", "0 0 GateKeeper,NTLM,ANON 512 ACCESS,PROP,LISTX"},
      {"irc8", false, "IRCX", "1 0 GateKeeper,NTLM,ANON 512 *"},
      {"irc8", false, "MODE ISIRCX", "0 0 GateKeeper,NTLM,ANON 512 *"},
      {"fresh", true, "IRCX", "1 0 GateKeeper,NTLM,ANON 512 *"},
      {"fresh", true, "MODE ISIRCX", "0 0 GateKeeper,NTLM,ANON 512 *"},
      {"ircx", true, "IRCX", "1 0 GateKeeper,NTLM,ANON 512 *"},
      {"ircx", true, "MODE ISIRCX", "0 0 GateKeeper,NTLM,ANON 512 *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.client) + (c.strict ? " strict " : " ") + c.line);
    Restart();
    SetStrictDialect(c.strict);
    const std::string kind = c.client;
    if (kind == "fresh") RegisterUnknown(1, "nora");  // MODE waits for a NICK
    if (kind == "ircx") RegisterIrc(1, "nora");
    if (kind == "irc8") RegisterMsn(1, "nora", "IRC8");
    Line(1, c.line);
    // The "*" after 800 stands where a nickname would, and it stays "*" although the client is
    // already called nora.
    EXPECT_EQ(Take(1), std::string(":chat.test 800 * ") + c.reply + "\r\n");
  }
}

}  // namespace
}  // namespace tarvelon::testing
