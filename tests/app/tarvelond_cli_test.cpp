// tarvelond's commands for a headless operator, on the files of its folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/settings.h"
#include "tests/support/programs.h"

namespace tarvelon {
namespace {

using testing::ProgramRun;
using testing::RunProgram;
using testing::TempDir;

ProgramRun Tarvelond(const TempDir& folder, const std::vector<std::string>& args) {
  return RunProgram(folder, "tarvelond", args);
}

// A folder that a server has run in: the three settings files.
void RunBefore(const TempDir& folder) { testing::WriteSettings(folder, testing::TestOptions()); }

TEST(TarvelondCommands, CategoriesAddedUpdatedListedAndRemoved) {
  TempDir folder;
  EXPECT_EQ(Tarvelond(folder, {"--list-categories"}).out, "");  // no file yet: no categories
  // A server that never ran would start from its defaults and drop the table.
  ProgramRun early = Tarvelond(folder, {"--add-category", "GN", "General"});
  EXPECT_EQ(early.status, 1);
  EXPECT_NE(early.err.find("start and stop the server once"), std::string::npos) << early.err;
  EXPECT_FALSE(std::filesystem::exists(folder.File("categories.dat")));
  RunBefore(folder);
  std::filesystem::remove(folder.File("categories.dat"));  // a folder without categories

  ProgramRun added = Tarvelond(folder, {"--add-category", "gn", "General"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Added category GN (public): General\n");
  EXPECT_EQ(Tarvelond(folder, {"--add-category", "TECH", "Tech talk", "--private"}).status, 0);
  // The same ID in other letters is the same category.
  EXPECT_EQ(Tarvelond(folder, {"--add-category", "Gn", "General chat"}).out,
            "Updated category GN (public): General chat\n");
  EXPECT_EQ(Tarvelond(folder, {"--list-categories"}).out,
            "GN\tpublic\tGeneral chat\nTECH\tprivate\tTech talk\n");

  EXPECT_EQ(Tarvelond(folder, {"--remove-category", "gn"}).out, "Removed category gn\n");
  // A new category takes the first free entry, before TECH.
  EXPECT_EQ(Tarvelond(folder, {"--add-category", "LOVE", "Romance"}).status, 0);
  EXPECT_EQ(Tarvelond(folder, {"--list-categories"}).out,
            "LOVE\tpublic\tRomance\nTECH\tprivate\tTech talk\n");

  // The file is the server's own format, the whole table.
  std::string bytes = folder.Read("categories.dat");
  EXPECT_EQ(bytes.size(), 1530u + std::string("LOVERomanceTECHTech talk").size());
  std::vector<CategoryRecord> table = DecodeCategories(bytes);
  EXPECT_EQ(table[1].CatID, "LOVE");
  EXPECT_EQ(table[2].Name, "Tech talk");
  EXPECT_FALSE(table[2].IsPublic);
}

// The terminal speaks UTF-8; the file and the clients Windows-1252.
TEST(TarvelondCommands, NamesAreStoredAsWindows1252AndShownAsUtf8) {
  TempDir folder;
  RunBefore(folder);
  ASSERT_EQ(Tarvelond(folder, {"--add-category", "caf\u00e9", "Caf\u00e9 \u20ac"}).status, 0);
  std::vector<CategoryRecord> table = DecodeCategories(folder.Read("categories.dat"));
  EXPECT_EQ(table[1].CatID, "CAF\xC9");  // upper-cased by the one case table
  EXPECT_EQ(table[1].Name, "Caf\xE9 \x80");
  EXPECT_EQ(Tarvelond(folder, {"--list-categories"}).out, "CAF\u00c9\tpublic\tCaf\u00e9 \u20ac\n");
  // A character that Windows-1252 lacks becomes '?'.
  ASSERT_EQ(Tarvelond(folder, {"--add-category", "RU", "\u0416"}).status, 0);
  EXPECT_EQ(DecodeCategories(folder.Read("categories.dat"))[2].Name, "?");
}

TEST(TarvelondCommands, WhatCannotBeDoneIsRefusedAndLeavesTheFileAlone) {
  TempDir folder;
  RunBefore(folder);
  ASSERT_EQ(Tarvelond(folder, {"--add-category", "GN", "General"}).status, 0);
  const std::string before = folder.Read("categories.dat");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--add-category", "", "Empty"}, 2, "a category ID cannot be empty"},
      {{"--add-category", "TWO WORDS", "x"}, 2, "a category ID is one word, without spaces"},
      {{"--add-category", "CR", "line\r\nbreak"}, 2, "a category name cannot hold control"},
      {{"--add-category", "GN"}, 2, "--add-category needs ID NAME [--private]"},
      {{"--remove-category", "NOPE"}, 1, "no category NOPE"},
      {{"--remove-category"}, 2, "--remove-category needs ID"},
      {{"--list-categories", "extra"}, 2, "takes no further arguments"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Tarvelond(folder, c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(folder.Read("categories.dat"), before) << c.message;
  }
}

TEST(TarvelondCommands, AFullTableAndAnUnreadableFileAreFailures) {
  TempDir folder;
  RunBefore(folder);
  std::vector<CategoryRecord> full(kCategoryCapacity + 1);
  for (int i = 1; i <= kCategoryCapacity; ++i) full[i] = {"C" + std::to_string(i), "n", true};
  folder.Write("categories.dat", EncodeCategories(full));
  ProgramRun run = Tarvelond(folder, {"--add-category", "NEW", "New"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the category table is full"), std::string::npos) << run.err;
  // An existing one can still be renamed.
  EXPECT_EQ(Tarvelond(folder, {"--add-category", "c7", "Seven"}).status, 0);

  TempDir other;
  std::filesystem::create_directory(other.File("categories.dat"));
  run = Tarvelond(other, {"--list-categories"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("categories.dat cannot be read"), std::string::npos) << run.err;
}

// --check-config prints every key as a server started from the folder would
// use it, and fails naming each key it could not take.
TEST(TarvelondCommands, CheckConfigPrintsWhatWouldBeUsedAndFailsOnAProblem) {
  struct Case {
    const char* file;  // tarvelon.toml, or nullptr for none
    int status;
    const char* printed;
    const char* problem;
  };
  const Case cases[] = {
      {nullptr, 0, "nick_length = 24\n", ""},
      {"nick_length = 30\n", 0, "nick_length = 30\n", ""},
      {"nick_length = 0\n", 1, "nick_length = 24\n", "The setting nick_length"},
      {"no_such_key = 1\n", 1, "nick_length = 24\n", "no_such_key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    TempDir folder;
    if (c.file) folder.Write("tarvelon.toml", c.file);
    const ProgramRun run = Tarvelond(folder, {"--check-config"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(c.printed), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
  }
}

TEST(TarvelondCommands, ShowSettingsReadsOptionsDat) {
  TempDir folder;
  ServerOptions options = testing::TestOptions();
  options.EnableIRC8 = false;
  testing::WriteSettings(folder, options);
  ProgramRun run = Tarvelond(folder, {"--show-settings"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("MaxChat: " + std::to_string(options.MaxChat) + "\n"), std::string::npos);
  EXPECT_NE(run.out.find("ShortChat: " + options.ShortChat + "\n"), std::string::npos);
  EXPECT_NE(run.out.find("EnableIRC8: off\n"), std::string::npos);
  EXPECT_NE(run.out.find("EmulateNTLM: " + std::string(options.EmulateNTLM ? "on" : "off")),
            std::string::npos);
  // A record cut short, or none, is no settings at all for the server either.
  folder.Write("options.dat", folder.Read("options.dat").substr(0, 10));
  run = Tarvelond(folder, {"--show-settings"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cut short"), std::string::npos) << run.err;
  std::filesystem::remove(folder.File("options.dat"));
  run = Tarvelond(folder, {"--show-settings"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("options.dat is missing or cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace tarvelon
