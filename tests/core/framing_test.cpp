/*
 * Checks how received bytes become lines and how secrets are taken out of them. LineAssembler
 * keeps state between arrivals: Feed returns finished lines with their line ends and holds back
 * the rest, which the caller can take out. A rest that grows too long is taken with TakeOverlong,
 * which also starts dropping input up to the next line end. The other functions keep no such state
 * in these tests and work on the text they are given.
 */
#include <gtest/gtest.h>

#include "core/framing.h"

namespace tarvelon {
namespace {

using Lines = std::vector<std::string>;

TEST(Framing, CutsArrivalsIntoLines) {
  struct Case { std::string in; Lines out; };
  // An empty line counts when it ends in \r\n but not when it ends in a bare \n, and a last piece
  // without a line end is still returned. The literal with \x16 is split because a hex escape
  // would swallow the c and d after it.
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
  // With tabs or doubled spaces the words cannot be told apart reliably, so everything after OPER
  // goes, the name included.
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
  // A line that loses its secret also loses its \x16, while an untouched line keeps it.
  EXPECT_EQ(RedactTraffic("OP\x16" "ER u pw\r\nNICK\x16 a\r\n"), "OPER u\r\nNICK\x16 a\r\n");
  EXPECT_EQ(RedactTraffic("NICK a\r\nOPER u pw\r\nJOIN #r k\n"), "NICK a\r\nOPER u\r\nJOIN #r\n");
}

TEST(LineAssembler, KeepsTheUnfinishedRestForTheNextArrival) {
  LineAssembler a;
  EXPECT_EQ(a.Feed("NI"), "");
  EXPECT_TRUE(a.HasRest());
  EXPECT_EQ(a.Feed("CK bob\r\nUS"), "NICK bob\r\n");
  EXPECT_EQ(a.RestSize(), 2u);
  // Taking the rest empties it, otherwise the next Feed would return "USx" as its first line.
  EXPECT_EQ(a.TakeRest(), "US");
  EXPECT_FALSE(a.HasRest());
  EXPECT_EQ(a.Feed("x\ny\n"), "x\ny\n");
}

}  // namespace
TEST(LineCap, CutsOnlyTheLinesOverTheCap) {
  // The cap counts the two bytes of the line end: cap - 2 letters fit exactly, and one letter more
  // makes the line one byte too long.
  const std::string fits = std::string(kMaxLineBytes - 2, 'a') + "\r\n";
  const std::string over = std::string(kMaxLineBytes - 1, 'b') + "\r\n";
  const std::string overCut = std::string(kMaxLineBytes - 2, 'b') + "\r\n";
  struct Case {
    const char* name;
    std::string text;
    int cuts;
    std::string capped;  // when cut
  } cases[] = {
      {"short lines", "NICK a\r\nJOIN #b\r\n", 0, ""},
      {"exactly the cap", fits + fits, 0, ""},
      {"one byte over", over, 1, overCut},
      {"between others", "A\r\n" + over + "B\r\n", 1, "A\r\n" + overCut + "B\r\n"},
      {"a last piece without a line end", "A\n" + std::string(kMaxLineBytes + 1, 'c'), 1,
       "A\n" + std::string(kMaxLineBytes - 2, 'c') + "\r\n"},
      {"two", over + over, 2, overCut + overCut},
  };
  for (const Case& c : cases) {
    std::string capped;
    EXPECT_EQ(CapLines(c.text, capped), c.cuts) << c.name;
    // The output text is compared only after a cut; with 0 cuts the test asks nothing of it.
    if (c.cuts > 0) {
      EXPECT_EQ(capped, c.capped) << c.name;
    }
  }
}

TEST(LineCap, TheRestOfAnOverlongLineIsDroppedUpToItsEnd) {
  LineAssembler a;
  EXPECT_EQ(a.Feed(std::string(kMaxLineBytes + 10, 'x')), "");
  std::string start = a.TakeOverlong();
  EXPECT_EQ(start.size(), kMaxLineBytes + 1);  // one over, so that CapLines answers it
  EXPECT_TRUE(a.Dropping());
  EXPECT_EQ(a.Feed("still the same line"), "");
  // The tail of the long line must not pass for a command of its own, so QUIT vanishes and NICK is
  // the first line returned.
  EXPECT_EQ(a.Feed(" QUIT :hidden\r\nNICK next\r\nJO"), "NICK next\r\n");
  EXPECT_FALSE(a.Dropping());
  EXPECT_EQ(a.TakeRest(), "JO");
}

}  // namespace tarvelon
