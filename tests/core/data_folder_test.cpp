#include "core/data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

namespace {

// TARVELON_DATA as it is set, and the data folder the programs then use.
TEST(DataFolder, TheProgramFolderUnlessTheEnvironmentNamesAnother) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::optional<std::string> variable;
    std::string folder;
  } cases[] = {
      {std::nullopt, "/usr/lib/tarvelon"},
      {"", "/usr/lib/tarvelon"},
      {"/var/lib/tarvelon", "/var/lib/tarvelon"},
      {"/var/lib/tarvelon/", "/var/lib/tarvelon"},
      {"/var/lib/../lib/tarvelon", "/var/lib/tarvelon"},
      {"/", "/"},
      // Relative to where the program was started, fixed at once, so a later
      // change of folder does not move it.
      {"data", cwd + "/data"},
  };
  for (const Case& c : cases) {
    if (c.variable) {
      ::setenv("TARVELON_DATA", c.variable->c_str(), 1);
    } else {
      ::unsetenv("TARVELON_DATA");
    }
    EXPECT_EQ(tarvelon::DataFolderFor("/usr/lib/tarvelon"), c.folder)
        << (c.variable ? *c.variable : "(unset)");
  }
  ::unsetenv("TARVELON_DATA");
}

}  // namespace
