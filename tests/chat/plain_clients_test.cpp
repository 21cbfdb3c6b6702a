// What a plain IRC client gets in place of the lines its client has no use
// for, and that a client which announced IRCX, an MSN client and the strict
// dialect keep the written lines.

#include <gtest/gtest.h>

#include "tests/chat/chat_fixture.h"

namespace tarvelon::testing {
namespace {

class PlainClients : public ChatFixture {
 protected:
  // alice (slot 1) a plain client, xena (slot 2) an IRCX client that said
  // IRCX first, eight (slot 3) an IRC8 client; in no room yet. #r and
  // #other exist.
  void SetUp() override {
    ChatFixture::SetUp();
    const int r = AddRoom("#r");
    room(r).Topic = "Browser\\btest\\broom\\c and a \\\\";
    AddRoom("#other");
    RegisterIrc(1, "alice");
    Connect(2);
    Line(2, "IRCX");
    Line(2, "NICK xena");
    Line(2, "USER xena host server :Real Name");
    Line(2, "PONG :1");
    RegisterMsn(3, "eight", "IRC8");
    TakeAll();
  }
  void JoinAll() {
    for (int slot = 1; slot <= 3; ++slot) Line(slot, "JOIN #r");
    TakeAll();
  }
  std::string Prefix(int slot) { return ":" + client(slot).NickName + "!" + client(slot).Ident; }
};

TEST_F(PlainClients, RefusalsListsAndWhowasInEachClientsForm) {
  Line(1, "JOIN #none");
  EXPECT_EQ(Take(1), ":chat.test 403 alice #none :No such channel\r\n");
  Line(2, "JOIN #none");
  EXPECT_EQ(Take(2), ":chat.test 403 #none :No such channel\r\n");
  SetStrictDialect(true);
  Line(1, "JOIN #none");
  EXPECT_EQ(Take(1), ":chat.test 403 #none :No such channel\r\n");
  SetStrictDialect(false);

  JoinAll();
  struct Case {
    const char* line;
    std::string plain;      // alice
    std::string announced;  // xena, and alice with strict_dialect where the row stays
  };
  const Case cases[] = {
      {"JOIN #other", ":chat.test 405 alice #other :You have joined too many channels\r\n",
       ":chat.test 405 xena #r :You have joined too many channels\r\n"},
      {"LIST #r",
       ":chat.test 321 alice Channel :Users  Name\r\n"
       ":chat.test 322 alice #r 3 :Browser test room, and a \\\r\n"
       ":chat.test 323 alice :End of /LIST\r\n",
       ":chat.test 321 xena Channel :Users  Name\r\n"
       ":chat.test 322 xena #r 3 :Browser\\btest\\broom\\c and a \\\\\r\n"
       ":chat.test 323 xena :End of /LIST\r\n"},
      {"WHOWAS ghost",
       ":chat.test 406 alice ghost :There was no such nickname\r\n"
       ":chat.test 369 alice ghost :End of WHOWAS\r\n",
       ":chat.test 406 xena ghost :There was no such nickname\r\n"
       ":chat.test 369 xena ghost :End of WHOWAS\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line(1, c.line);
    EXPECT_EQ(Take(1), c.plain);
    Line(2, c.line);
    EXPECT_EQ(Take(2), c.announced);
  }
  // A key and an invitation: the RFC numerics to a plain client only.
  room(server().FindRoom("#other")).MemberKey = "sesame";
  Line(1, "PART #r");
  Line(2, "PART #r");
  TakeAll();
  Line(1, "JOIN #other wrong");
  EXPECT_EQ(Take(1), ":chat.test 475 alice #other :Cannot join channel (+k)\r\n");
  Line(2, "JOIN #other wrong");
  EXPECT_EQ(Take(2), ":chat.test 913 xena #other :No access\r\n");
  room(server().FindRoom("#other")).MemberKey.clear();
  room(server().FindRoom("#other")).Modes = "nti";
  Line(1, "JOIN #other");
  EXPECT_EQ(Take(1), ":chat.test 473 alice #other :Cannot join channel (+i)\r\n");
  Line(2, "JOIN #other");
  EXPECT_EQ(Take(2), ":chat.test 913 xena #other :No access\r\n");
  Line(1, "JOIN #r");
  TakeAll();

  SetStrictDialect(true);
  Line(1, "JOIN #other");
  EXPECT_EQ(Take(1), ":chat.test 405 alice #r :You have joined too many channels\r\n");
  Line(1, "WHOWAS ghost");
  EXPECT_EQ(Take(1), ":chat.test 421 alice WHOWAS :Unknown command\r\n");
}

TEST_F(PlainClients, AWhisperReachesAPlainClientAsAPrivateMessageNamingTheRoom) {
  JoinAll();
  struct Case {
    const char* text;
    const char* plainBody;
  };
  const Case cases[] = {
      {"psst", "(whisper in #r) psst"},
      {"\x01" "ACTION waves\x01", "\x01" "ACTION (whisper in #r) waves\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Line(3, std::string("WHISPER #r alice :") + c.text);
    EXPECT_EQ(Take(1), Prefix(3) + " PRIVMSG alice :" + c.plainBody + "\r\n");
    Line(3, std::string("WHISPER #r xena :") + c.text);
    EXPECT_EQ(Take(2), Prefix(3) + " WHISPER #r xena :" + c.text + "\r\n");
  }
  // An MSN client and, with strict_dialect, everyone get the WHISPER line.
  Line(1, "WHISPER #r eight :back");
  EXPECT_EQ(Take(3), Prefix(1) + " WHISPER #r eight :back\r\n");
  SetStrictDialect(true);
  Line(3, "WHISPER #r alice :psst");
  EXPECT_EQ(Take(1), Prefix(3) + " WHISPER #r alice :psst\r\n");
}

}  // namespace
}  // namespace tarvelon::testing
