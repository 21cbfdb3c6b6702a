/*
 * Runs settings text through parsing, saving, loading and single-key edits, and checks that one
 * bad value never costs the other keys. The parser returns a complete ExtendedSettings and appends
 * its complaints to a list the caller owns, so the tests hand in a fresh list and look at both
 * results. Saving and loading take a folder rather than a file name, and a temporary folder stands
 * in for the data folder. Edits go through a key name and a typed value, and the outcome must
 * survive being formatted and parsed again.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/extended_settings.h"
#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using testing::TempDir;

TEST(ExtendedSettings, EmptyTextIsAllDefaults) {
  std::vector<std::string> alerts;
  EXPECT_EQ(ParseExtendedSettings("", alerts), ExtendedSettings{});
  EXPECT_TRUE(alerts.empty());
}

TEST(ExtendedSettings, KnownKeysAreRead) {
  std::vector<std::string> alerts;
  ExtendedSettings s = ParseExtendedSettings(
      "strict_dialect = true\nflood_rate = 3\nconnections_per_address = 4\n"
      "join_category = \"GN\"\ntrusted_proxies = [\"10.0.0.1\", \"10.0.0.2\"]\n",
      alerts);
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(s.strictDialect);
  EXPECT_DOUBLE_EQ(s.floodRate, 3.0);
  EXPECT_EQ(s.connectionsPerAddress, 4);
  EXPECT_EQ(s.joinCategory, "GN");
  EXPECT_EQ(s.trustedProxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

// Each problem names its key, and only that key falls back to its default.
TEST(ExtendedSettings, ProblemsAlertByNameAndKeepTheDefault) {
  struct Case {
    const char* text;
    const char* named;
  };
  // Each text holds a single faulty key, because the loop expects exactly one alert per case. The
  // faults are an unknown name, a wrong type, a value out of range (70000 is above 65535, the
  // highest port) or text that cannot serve as an address.
  const Case cases[] = {
      {"no_such_key = 1", "no_such_key"},
      {"connections_per_address = -1", "connections_per_address"},
      {"connections_per_address = \"ten\"", "connections_per_address"},
      {"limit_loopback = 1", "limit_loopback"},
      {"web_port = 70000", "web_port"},
      {"flood_rate = -2.0", "flood_rate"},
      {"web_origins = [1, 2]", "web_origins"},
      {"registration_timeout = 1.5", "registration_timeout"},
      {"max_chat_clients = 70000", "max_chat_clients"},  // beyond the slot tables
      {"max_chat_clients = -1", "max_chat_clients"},
      {"max_chat_clients = \"x\"", "max_chat_clients"},
      // MSN clients read only a dotted IPv4 address or a host name in 613.
      {"public_address = \"::1\"", "public_address"},
      {"public_address = \"2001:db8::1\"", "public_address"},
      {"public_address = \"chat host\"", "public_address"},
      {"public_address = \"10.0.0.1\\r\\nQUIT\"", "public_address"},
      {"public_address = \"$$SERVER$$\"", "public_address"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> alerts;
    // The good line follows the bad one, so floodBurst arriving as 7 proves that parsing went on
    // past the fault.
    ExtendedSettings s = ParseExtendedSettings(std::string(c.text) + "\nflood_burst = 7\n", alerts);
    // Stops the test here on a wrong count, since the next line reads alerts[0] and an empty list
    // has no such element.
    ASSERT_EQ(alerts.size(), 1u) << c.text;
    EXPECT_NE(alerts[0].find(c.named), std::string::npos) << alerts[0];
    ExtendedSettings expected;
    expected.floodBurst = 7;
    EXPECT_EQ(s, expected) << c.text;
  }
}

TEST(ExtendedSettings, SyntaxErrorGivesOneAlertAndDefaults) {
  std::vector<std::string> alerts;
  // The doubled sign breaks the syntax of the whole text, so not even floodBurst is taken, and the
  // alert names the file instead of a key.
  EXPECT_EQ(ParseExtendedSettings("flood_burst = = 3", alerts), ExtendedSettings{});
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].find("tarvelon.toml"), std::string::npos);
}

TEST(ExtendedSettings, WrittenFileReadsBackTheSame) {
  TempDir dir;
  ExtendedSettings s;
  s.strictDialect = true;
  // Written raw, the quotes or the line break would end the quoted value early, so this passes
  // only if both are escaped.
  s.joinCategory = "say \"hi\"\n";  // quoting survives
  s.floodRate = 0.5;
  s.webOrigins = {"https://chat.example"};
  ASSERT_TRUE(SaveExtendedSettings(dir.path(), s));
  std::vector<std::string> alerts;
  EXPECT_EQ(LoadExtendedSettings(dir.path(), alerts), s);
  EXPECT_TRUE(alerts.empty());
}

TEST(ExtendedSettings, MissingFileIsQuietDefaults) {
  TempDir dir;
  std::vector<std::string> alerts;
  EXPECT_EQ(LoadExtendedSettings(dir.path(), alerts), ExtendedSettings{});
  EXPECT_TRUE(alerts.empty());
}

}  // namespace
// The console edits every key through its kind; what it sets is written and
// read back by the file.
TEST(ExtendedSettings, EveryKeyIsEditedThroughItsKindWithinItsRange) {
  // Maps a kind's number to the position of its type in ExtendedSettingValue. Reordering either
  // the kinds or the value types needs the same change here.
  const size_t kindIndex[] = {0, 1, 2, 3, 4};  // Bool, Int, Number, Text, List
  for (const ExtendedSettingInfo& info : ExtendedSettingKeys()) {
    ExtendedSettings s;
    ExtendedSettingValue value = GetExtendedSetting(s, info.key);
    EXPECT_EQ(value.index(), kindIndex[static_cast<int>(info.kind)]) << info.key;
    // Putting back the value just read must succeed, so each key's default has to lie within that
    // key's own range.
    EXPECT_TRUE(SetExtendedSetting(s, info.key, value)) << info.key;
  }
  struct Case {
    const char* key;
    ExtendedSettingValue value;
    bool taken;
  };
  const Case cases[] = {
      {"flood_rate", 2.5, true},
      {"flood_rate", -1.0, false},
      {"flood_rate", 2, false},  // an int for a number key
      {"connections_per_address", 40000, false},
      {"keepalive_interval", 0, false},
      {"limit_loopback", true, true},
      {"limit_loopback", 1, false},
      {"web_origins", std::vector<std::string>{"https://a.example"}, true},
      {"join_category", std::string("GN"), true},
      {"nick_length", 30, true},
      {"nick_length", 0, false},  // the input limits cannot be switched off
      {"quit_length", 0, false},
      {"no_such_key", true, false},
  };
  // Carried from case to case, so accepted values pile up: the round trip at the end covers 2.5,
  // the origin list, "GN" and 30 together.
  ExtendedSettings edited;
  for (const Case& c : cases) {
    ExtendedSettings before = edited;
    EXPECT_EQ(SetExtendedSetting(edited, c.key, c.value), c.taken) << c.key;
    if (!c.taken) {
      EXPECT_EQ(edited, before) << c.key;
    }
  }
  std::vector<std::string> alerts;
  EXPECT_EQ(ParseExtendedSettings(FormatExtendedSettings(edited), alerts), edited);
  EXPECT_TRUE(alerts.empty());
}

}  // namespace tarvelon
