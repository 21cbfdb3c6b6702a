/*
 * Checks the stored settings from bytes to behaviour: the layout of the option, category and
 * peak-user records, what a Server makes of missing or damaged files, and what a failed save
 * leaves behind. The codec tests compare encoded strings byte for byte and then feed shortened
 * ones to the decoders. The loading tests fill a temporary folder, run LoadOptions on it, and
 * judge the outcome by the alerts an observer collected and by the server's state.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "core/settings.h"
#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using testing::RecordedEngine;
using testing::TempDir;

// Building the string from numbers keeps zero bytes, at which a plain string literal would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(SettingsCodec, OptionsRecordIsByteExact) {
  ServerOptions o;
  o.MaxDir = 10;
  o.MaxChat = 100;
  o.MaxRooms = 100;
  o.LongName = "A";
  o.ShortDir = "B";
  o.ShortChat = "C";
  o.ShowServices = o.VersionReplies = o.SubscriberMode = o.EnableIRC8 = o.EnableIRC7 =
      o.EnableIRC5 = o.EnableIRCX = o.EmulateGateKeeper = o.EmulateNTLM = true;
  // Limits take 16 bits with the low byte first, so 10 is 0A 00. Each string follows its own
  // 16-bit length, and each true flag is FF FF. That makes 3 * 2 bytes of limits, 3 * 3 of
  // one-letter strings and 9 * 2 of flags, 33 in all.
  std::string expected = Bytes({0x0A, 0, 0x64, 0, 0x64, 0, 1, 0, 'A', 1, 0, 'B', 1, 0, 'C'});
  for (int i = 0; i < 9; ++i) expected += Bytes({0xFF, 0xFF});
  std::string encoded = EncodeOptions(o);
  EXPECT_EQ(encoded.size(), 33u);
  EXPECT_EQ(encoded, expected);

  auto decoded = DecodeOptions(encoded);
  ASSERT_TRUE(decoded);
  // Encoding the decoded record again compares all stored fields at once.
  EXPECT_EQ(EncodeOptions(*decoded), encoded);
  // Any cut through the record is a failed read.
  for (size_t cut = 0; cut < encoded.size(); ++cut) {
    EXPECT_FALSE(DecodeOptions(encoded.substr(0, cut))) << cut;
  }
}

TEST(SettingsCodec, CategoriesAndPeakUsers) {
  std::vector<CategoryRecord> categories(kCategoryCapacity + 1);
  // An empty category takes six bytes, two zero lengths and a zero flag, so 1530 bytes are 255
  // entries. Entry 0 of the vector is not written; the output starts with entry 1.
  EXPECT_EQ(EncodeCategories(categories), std::string(1530, '\0'));

  categories[1] = {"GN", "General", true};
  std::string encoded = EncodeCategories(categories);
  EXPECT_EQ(encoded.substr(0, 15), Bytes({2, 0, 'G', 'N', 7, 0, 'G', 'e', 'n', 'e', 'r', 'a', 'l',
                                          0xFF, 0xFF}));
  // "GN" and "General" add 2 + 7 bytes to the size of the empty set.
  EXPECT_EQ(encoded.size(), 1530u + 9);

  // A short file yields the entries it holds and empty ones after them.
  auto decoded = DecodeCategories(encoded.substr(0, 15 + 6 + 3));
  // The 24 bytes kept are entry 1 whole (15), the empty entry 2 (6) and half of entry 3, which
  // reads as empty.
  EXPECT_EQ(decoded[1].CatID, "GN");
  EXPECT_EQ(decoded[1].Name, "General");
  EXPECT_TRUE(decoded[1].IsPublic);
  EXPECT_EQ(decoded[2].CatID, "");
  EXPECT_EQ(decoded[3].CatID, "");

  // 258 is 1 * 256 + 2, stored low byte first as 02 01; fewer than two bytes read back as 0.
  EXPECT_EQ(EncodePeakUsers(258), Bytes({2, 1}));
  EXPECT_EQ(DecodePeakUsers(Bytes({2, 1})), 258);
  EXPECT_EQ(DecodePeakUsers(Bytes({2})), 0);
  EXPECT_EQ(DecodePeakUsers(""), 0);
}

constexpr const char* kUnreadableAlert =
    "There is a problem and we can not read the data file (or the data file is missing or maybe "
    "this is a fresh installation or something..). Please (re)configure tarvelonServer.";

struct LoadCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  bool alert;            // the unreadable-settings alert with its box
  // The name of category 1 afterwards: "General" when categories.dat was
  // kept, "" when it was not read, "General Chat" (the starter set) when the
  // folder never had one.
  const char* firstCategory;
  // The peak expected after loading: 42 as written by the case, or 0 when the stored value was not
  // taken over.
  int16_t peak;
};

// Keeps the calls in order, so a test can check how many alerts came as well as their text and box
// flag.
class RecordingObserver : public EngineObserver {
 public:
  void OnAlert(const std::string&, const std::string& message, bool box) override {
    alerts.push_back({message, box});
  }
  void OnOptionsDialogVisible(bool visible) override { dialog.push_back(visible); }
  std::vector<std::pair<std::string, bool>> alerts;
  std::vector<bool> dialog;
};

TEST(LoadOptions, FailurePathsAlertAndFallBackToDefaults) {
  ServerOptions good = testing::TestOptions();
  // The value differs from the default of 255, so MaxChat shows whether the stored options were
  // used.
  good.MaxChat = 7;
  std::vector<CategoryRecord> categories(kCategoryCapacity + 1);
  categories[1] = {"GN", "General", true};
  // Writes a complete set of files; most cases then remove or damage one of them, so the outcome
  // hangs on that file alone.
  auto writeAll = [&](const TempDir& d, const ServerOptions& o) {
    d.Write("options.dat", EncodeOptions(o));
    d.Write("categories.dat", EncodeCategories(categories));
    d.Write("server.dat", EncodePeakUsers(42));
  };
  std::vector<LoadCase> cases = {
      {"all files good", [&](const TempDir& d) { writeAll(d, good); }, false, "General", 42},
      {"empty folder: the starter categories", [](const TempDir&) {}, true, "General Chat", 0},
      {"options.dat missing: nothing else is read",
       [&](const TempDir& d) {
         writeAll(d, good);
         ::unlink(d.File("options.dat").c_str());
       },
       true, "", 0},
      {"empty ShortDir keeps the categories",
       [&](const TempDir& d) {
         // This record decodes without error, yet an empty ShortDir is treated like unreadable
         // options: the defaults apply, while categories and peak are still loaded.
         ServerOptions o = good;
         o.ShortDir.clear();
         writeAll(d, o);
       },
       true, "General", 42},
      {"truncated options.dat",
       [&](const TempDir& d) {
         writeAll(d, good);
         // Ten bytes are too few for any options record, so the read fails. Since the file does
         // exist, the other two are read all the same, unlike in the missing-file case above.
         d.Write("options.dat", EncodeOptions(good).substr(0, 10));
       },
       true, "General", 42},
      {"server.dat missing keeps the categories",
       [&](const TempDir& d) {
         writeAll(d, good);
         ::unlink(d.File("server.dat").c_str());
       },
       true, "General", 0},
      {"categories.dat missing: the starter categories",
       [&](const TempDir& d) {
         // The stored peak of 42 is not taken over here although server.dat is intact.
         writeAll(d, good);
         ::unlink(d.File("categories.dat").c_str());
       },
       true, "General Chat", 0},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    // The loop context, observer and transport are declared before the server that is given them,
    // so they are destroyed after it.
    asio::io_context io;
    RecordingObserver observer;
    testing::RecordingTransport transport;
    EngineConfig config;
    config.dataFolder = dir.path();
    Server server(io, config, &observer, &transport);
    server.LoadOptions();
    if (c.alert) {
      ASSERT_EQ(observer.alerts.size(), 1u);
      EXPECT_EQ(observer.alerts[0].first, kUnreadableAlert);
      EXPECT_TRUE(observer.alerts[0].second);
      EXPECT_EQ(observer.dialog, std::vector<bool>{true});
      EXPECT_EQ(server.st.Options.MaxChat, 255);
      EXPECT_EQ(server.st.Options.LongName, "tarvelonServer Chat Server 0.1.1.20031107[1732-6GMT]");
      EXPECT_TRUE(server.st.Options.EmulateNTLM);
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(server.st.Options.ShortDir.rfind("dir.", 0), 0u);
      EXPECT_EQ(server.st.Options.ShortChat.rfind("chat.", 0), 0u);
      EXPECT_EQ(server.st.Options.ShortChat.find(' '), std::string::npos);
    } else {
      EXPECT_TRUE(observer.alerts.empty());
      EXPECT_EQ(server.st.Options.MaxChat, 7);
    }
    EXPECT_EQ(server.st.Categories[1].Name, c.firstCategory);
    EXPECT_EQ(server.st.PeakUsers, c.peak);
    EXPECT_NE(dir.Read("alerts.log").find(c.alert ? kUnreadableAlert : ""), std::string::npos);
  }
}

TEST(LoadOptions, LimitsOutOfRangeBecome255WithAnAlertNamingTheField) {
  TempDir dir;
  ServerOptions o = testing::TestOptions();
  // Zero and negative limits are replaced by 255, but 300 is kept without an alert: 255 is the
  // fallback, not the upper bound.
  o.MaxDir = 0;
  o.MaxChat = -5;
  o.MaxRooms = 300;
  testing::WriteSettings(dir, o);
  asio::io_context io;
  RecordingObserver observer;
  testing::RecordingTransport transport;
  EngineConfig config;
  config.dataFolder = dir.path();
  Server server(io, config, &observer, &transport);
  server.LoadOptions();
  EXPECT_EQ(server.st.Options.MaxDir, 255);
  EXPECT_EQ(server.st.Options.MaxChat, 255);
  EXPECT_EQ(server.st.Options.MaxRooms, 300);
  // The two alerts come in the order MaxDir, MaxChat.
  ASSERT_EQ(observer.alerts.size(), 2u);
  EXPECT_NE(observer.alerts[0].first.find("MaxDir"), std::string::npos);
  EXPECT_NE(observer.alerts[1].first.find("MaxChat"), std::string::npos);
}

TEST(SaveOptions, WritesAllThreeFilesAndKeepsThePreviousOnesWhenItCannot) {
  RecordedEngine e;
  e.server().st.PeakUsers = 9;
  e.server().st.Categories[2] = {"TN", "Teens", false};
  e.server().SaveOptions();
  EXPECT_EQ(e.dir.Read("options.dat"), EncodeOptions(e.server().st.Options));
  // Only "TN" and "Teens" are filled in, adding 2 + 5 bytes to the size of the empty set.
  EXPECT_EQ(e.dir.Read("categories.dat").size(), 1530u + 2 + 5);
  EXPECT_EQ(e.dir.Read("server.dat"), Bytes({9, 0}));

  // A write that fails (a folder where the temporary file would go): the
  // alert, and the earlier file stays whole.
  std::string before = e.dir.Read("options.dat");
  // The change makes the new content differ from the file, so an overwrite could not go unnoticed.
  e.server().st.Options.LongName = "changed";
  ::mkdir(e.dir.File("options.dat.tmp").c_str(), 0755);
  e.server().SaveOptions();
  EXPECT_EQ(e.dir.Read("options.dat"), before);
  EXPECT_NE(e.dir.Read("alerts.log").find(
                "There was a problem saving the options database. Your settings may be lost."),
            std::string::npos);
}

TEST(SaveOptions, AFailedWriteLeavesThePreviousFileWhole) {
  TempDir dir;
  dir.Write("options.dat", "previous");
  // A folder in place of the temporary file makes the write fail.
  ::mkdir(dir.File("options.dat.tmp").c_str(), 0755);
  EXPECT_FALSE(WriteFileAtomically(dir.File("options.dat"), "new content"));
  EXPECT_EQ(dir.Read("options.dat"), "previous");
  ::rmdir(dir.File("options.dat.tmp").c_str());
  // The same call succeeds once the folder is gone, which shows that the folder alone caused the
  // failure.
  EXPECT_TRUE(WriteFileAtomically(dir.File("options.dat"), "new content"));
  EXPECT_EQ(dir.Read("options.dat"), "new content");
}

}  // namespace
}  // namespace tarvelon
