#include <gtest/gtest.h>

#include "core/framing.h"

namespace tarvelon {
namespace {

using Lines = std::vector<std::string>;

TEST(Framing, CutsArrivalsIntoLines) {
  struct Case { std::string in; Lines out; };
  std::vector<Case> cases = {
      {"NICK a\r\nUSER b\r\n", {"NICK a", "USER b"}},
      {"NICK a", {"NICK a"}},
      {"\r\n\r\n", {"", ""}},
      {"ab\x16" "cd\n", {"abcd"}},
      {"a\nb\n", {"a", "b"}},
      {"\n\n", {}},
      {"a\r\rb\n", {"ab"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameArrival(c.in), c.out) << c.in;
}

TEST(Framing, RedactsPasswordsAndKeysButNothingElse) {
  EXPECT_EQ(RedactLine("OPER admin secret"), "OPER admin");
  EXPECT_EQ(RedactLine("join #room key"), "join #room");
  EXPECT_EQ(RedactLine("CREATE GN #room ownerkey"), "CREATE GN");
  EXPECT_EQ(RedactLine("JOIN #room"), "JOIN #room");
  EXPECT_EQ(RedactLine("PRIVMSG #a :x y"), "PRIVMSG #a :x y");
  // Only the words an interpreter could take for the secret go; other lines
  // stay whole however they are spelled.
  struct Case {
    const char* line;
    const char* shown;
  };
  const Case cases[] = {
      {":me OPER alice pw", ":me OPER alice"},
      {" \tOPER alice pw", " \tOPER alice"},
      {"OPER\talice\tpw", "OPER"},
      {"OPER  pw", "OPER"},
      {"AUTH GateKeeper S :answer", "AUTH GateKeeper S"},
      {"PASS :pw", "PASS"},
      {":me PRIVMSG #a :OPER x y", ":me PRIVMSG #a :OPER x y"},
      {"  NICK bob", "  NICK bob"},
      {"OPERATOR x y", "OPERATOR x y"},
      {":", ":"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactLine(c.line), c.shown) << c.line;
  EXPECT_EQ(RedactTraffic("OP\x16" "ER u pw\r\nNICK\x16 a\r\n"), "OPER u\r\nNICK\x16 a\r\n");
  EXPECT_EQ(RedactTraffic("NICK a\r\nOPER u pw\r\nJOIN #r k\n"), "NICK a\r\nOPER u\r\nJOIN #r\n");
}

TEST(LineAssembler, KeepsTheUnfinishedRestForTheNextArrival) {
  LineAssembler a;
  EXPECT_EQ(a.Feed("NI"), "");
  EXPECT_TRUE(a.HasRest());
  EXPECT_EQ(a.Feed("CK bob\r\nUS"), "NICK bob\r\n");
  EXPECT_EQ(a.RestSize(), 2u);
  EXPECT_EQ(a.TakeRest(), "US");
  EXPECT_FALSE(a.HasRest());
  EXPECT_EQ(a.Feed("x\ny\n"), "x\ny\n");
}

}  // namespace
}  // namespace tarvelon
