#pragma once

// The data folder of the shipped programs: their own folder, unless the
// environment names another in TARVELON_DATA (the packaged service sets
// /var/lib/tarvelon). The server and the Services program it starts read it
// alike, so both find the same files. Header only: the Services program
// links no engine library.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarvelon {

inline std::string DataFolderFor(const std::string& programFolder) {
  const char* named = std::getenv("TARVELON_DATA");
  if (named == nullptr || *named == '\0') return programFolder;
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(named, error).lexically_normal();
  if (error) return named;
  // "/var/lib/tarvelon/" names the same folder; files are joined with "/".
  if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
    folder = folder.parent_path();
  }
  return folder.string();
}

}  // namespace tarvelon
