#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tarvelon {

// tarvelond's commands for a headless operator, on the stopped server's files
// in `folder`: --list-categories, --add-category ID NAME [--private],
// --remove-category ID, --show-settings. `args` are the words after the
// program name, in UTF-8 (text that is not is taken as Windows-1252 bytes);
// what is printed is UTF-8. The commands that write refuse while a server
// runs from the folder (app/folder_lock.h). Returns the exit status: 0 done,
// 1 failed (reported on `err`), 2 not understood.
int RunOfflineCommand(const std::vector<std::string>& utf8Args, const std::string& folder,
                      std::FILE* out, std::FILE* err);

// Whether `args` start with one of those commands.
bool IsOfflineCommand(const std::vector<std::string>& args);

}  // namespace tarvelon
