/*
 * Calls the text helpers directly, without a server, and compares their answers with tables of
 * inputs and expected results. The subjects are case folding, splitting of command lines, nickname
 * and room-name rules, display names and the masking of addresses. Text is single-byte
 * Windows-1252, so letters beyond ASCII are written as hex escapes.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/records.h"
#include "core/settings.h"
#include "core/text.h"

namespace tarvelon {
namespace {

ServerOptions Names(std::string shortDir, std::string shortChat) {
  ServerOptions o;
  o.ShortDir = std::move(shortDir);
  o.ShortChat = std::move(shortChat);
  return o;
}

TEST(CaseTable, FoldsWindows1252LettersWithTheirCapitals) {
  struct Pair { const char* lower; const char* upper; };
  // The distance between a letter and its capital varies: 20 hex for E9 and C9, 10 for 9A and 8A,
  // 60 for FF and 9F. Subtracting a fixed offset would therefore fail.
  for (Pair p : {Pair{"abc", "ABC"}, Pair{"\xE9", "\xC9"}, Pair{"\x9A", "\x8A"},
                 Pair{"\x9C", "\x8C"}, Pair{"\xFF", "\x9F"}, Pair{"\x9E", "\x8E"}}) {
    EXPECT_EQ(ToUpper(p.lower), p.upper);
    EXPECT_TRUE(EqualsNoCase(p.lower, p.upper));
  }
  EXPECT_EQ(ToUpper("\xF7"), "\xF7");  // the division sign has no capital
  EXPECT_EQ(ToUpper("\xDF"), "\xDF");  // nor has sharp s a single one
  EXPECT_FALSE(EqualsNoCase("abc", "abd"));
  EXPECT_FALSE(EqualsNoCase("abc", "ab"));
}

TEST(Words, SplitAtSingleSpacesKeepingEmptyWords) {
  auto words = SplitWords("NICK  bob ");
  ASSERT_EQ(words.size(), 4u);  // P = 3 spaces
  EXPECT_EQ(words[0], "NICK");
  // The second of two adjacent spaces yields an empty word, as does the one at the end, so n
  // spaces give n + 1 words.
  EXPECT_EQ(words[1], "");
  EXPECT_EQ(words[2], "bob");
  EXPECT_EQ(words[3], "");
  // Empty text still gives one empty word, so the first word can be read without a size check.
  EXPECT_EQ(SplitWords("").size(), 1u);
  EXPECT_EQ(SplitWords("QUIT").size(), 1u);
}

TEST(TextAfter, DropsLeadingColonThenTakesTextAfterTheDelimiter) {
  // The third string is what the caller's own variable holds afterwards, since the call edits it.
  // For ":a :b" the leading colon is removed from the variable, leaving "a :b", and the result is
  // the "b" after the next colon. With no delimiter left, as in ":x y", the whole remaining text
  // is returned.
  struct Case { std::string in, out, changed; };
  for (const Case& c : std::vector<Case>{{"PRIVMSG #a :hi there", "hi there", "PRIVMSG #a :hi there"},
                                          {":x y", "x y", "x y"},
                                          {":a :b", "b", "a :b"},
                                          {"", "", ""}}) {
    std::string text = c.in;
    EXPECT_EQ(TextAfter(text, ":"), c.out) << c.in;
    EXPECT_EQ(text, c.changed) << c.in;
  }
}

TEST(IsValidNick, RefusesForbiddenCharactersReservedPrefixesAndServerNames) {
  ServerOptions o = Names("dirhost", "chathost");
  for (const char* ok : {"Guest", "", "bob_1", "CHATHOST-x" /* other case */, "x-y"}) {
    EXPECT_TRUE(IsValidNick(ok, o)) << ok;
  }
  // "xchathosty" shows that the server's chat name is refused anywhere inside a nickname, though
  // only in its own case, since "CHATHOST-x" passes above. "Guest" alone is accepted, and the dot
  // is enough to refuse "Guest.1".
  for (const char* bad : {"Guest.1", "Admin2", "sysopX", "-Services-x", "helpopz", "servicesA",
                          "NickServ", "memoservy", "gatekeeperQ", "xchathosty", "dirhost"}) {
    EXPECT_FALSE(IsValidNick(bad, o)) << bad;
  }
  const std::string forbidden = "'\\\"!\xA3$%^&*+=;:()#@/?<>,|.";
  // The literal mixes several escapes, so its length is checked first to catch a lost or merged
  // character.
  ASSERT_EQ(forbidden.size(), 25u);
  for (char c : forbidden) {
    EXPECT_FALSE(IsValidNick(std::string("a") + c + "b", o)) << c;
  }
}

TEST(IsRoomName, AcceptsHashAndPercentHashButNotHashPercent) {
  EXPECT_TRUE(IsRoomName("#a"));
  EXPECT_TRUE(IsRoomName("#"));
  EXPECT_TRUE(IsRoomName("%#Lobby"));
  EXPECT_FALSE(IsRoomName("#%x"));
  EXPECT_FALSE(IsRoomName("%x"));
  EXPECT_FALSE(IsRoomName("a#"));
  EXPECT_FALSE(IsRoomName(""));
}

TEST(Names, LevelLettersProtocolNamesAndClientVersions) {
  EXPECT_EQ(LevelLetter(0), "U");
  EXPECT_EQ(LevelLetter(1), "G");
  EXPECT_EQ(LevelLetter(2), "G");
  EXPECT_EQ(LevelLetter(3), "S");
  EXPECT_EQ(LevelLetter(4), "A");
  EXPECT_EQ(LevelLetter(5), "");
  EXPECT_EQ(LevelLetter(-1), "");
  EXPECT_EQ(ProtocolName(0), "IRC8");
  EXPECT_EQ(ProtocolName(1), "IRC7");
  EXPECT_EQ(ProtocolName(2), "IRC5");
  EXPECT_EQ(ProtocolName(3), "IRCX");
  EXPECT_EQ(ProtocolName(-1), "Unknown");
  EXPECT_EQ(ProtocolName(4), "Unknown");
  struct Case { const char* in; const char* out; };
  // The part before "!" selects the client name without regard to case, and an unlisted name is
  // shown as it stands. The version is used only when there is exactly one "!", so "xchat!1!2"
  // counts as unknown.
  for (Case c : {Case{"mirc!6.03", "mIRC, version #6.03"},
                 Case{"MSN-OCX", "MSN Chat Control, unknown version"},
                 Case{"MSN-OCX!9.02.0310.2401", "MSN Chat Control, version #9.02.0310.2401"},
                 Case{"msn-adm!1", "MSN Chat Admin Client, version #1"},
                 Case{"MSN-ADMIN!2", "MSN Chat Admin Client, version #2"},
                 Case{"xchat!1!2", "xchat, unknown version"},
                 Case{"", ", unknown version"}}) {
    EXPECT_EQ(ClientVersionText(c.in), c.out) << c.in;
  }
}

TEST(MaskIP, UsesDistinctUpperHexCodesAndIsStable) {
  std::string digits = MaskIP("0123456789");
  ASSERT_EQ(digits.size(), 30u);
  std::set<std::string> codes;
  // Each digit becomes three characters, so steps of 3 cut out one code at a time; a set of ten
  // means no two digits share a code.
  for (size_t i = 0; i < 30; i += 3) codes.insert(digits.substr(i, 3));
  EXPECT_EQ(codes.size(), 10u);
  for (char c : digits) EXPECT_NE(std::string("0123456789ABCDEF").find(c), std::string::npos);
  std::string mask = MaskIP("127.0.0.1");
  EXPECT_EQ(mask.size(), 6u * 3 + 3u * 4);  // six digits and three dots
  EXPECT_EQ(mask, MaskIP("127.0.0.1"));
  EXPECT_NE(mask, MaskIP("127.0.0.2"));
  // A dot is a separator letter followed by the code of 0.
  std::string dot = MaskIP(".");
  ASSERT_EQ(dot.size(), 4u);
  EXPECT_EQ(dot.substr(1), MaskIP("0"));
  EXPECT_TRUE(dot[0] >= 'A' && dot[0] <= 'F');
}

TEST(Checks, ConvertBetweenFlagsAndCheckValues) {
  EXPECT_EQ(BoolToCheck(true), 1);
  EXPECT_EQ(BoolToCheck(false), 0);
  EXPECT_TRUE(CheckToBool(1));
  // The value 2 converts to false, so this is not a plain test for non-zero.
  EXPECT_FALSE(CheckToBool(2));
}

}  // namespace
}  // namespace tarvelon
