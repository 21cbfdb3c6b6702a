#include "app/offline_commands.h"

#include "app/folder_lock.h"
#include "core/extended_settings.h"

#include "core/windows1252.h"
#include "operations/category_actions.h"
#include "operations/data_files.h"

namespace tarvelon {

namespace {

// The files hold Windows-1252; the terminal speaks UTF-8.
void Say(std::FILE* stream, const std::string& text) {
  std::fprintf(stream, "%s\n", Utf8FromWindows1252(text).c_str());
}

int Fail(std::FILE* err, const std::string& text) {
  Say(err, "tarvelond: " + text);
  return 1;
}

int Misused(std::FILE* err, const std::string& text) {
  Say(err, "tarvelond: " + text);
  return 2;
}

int ListCategories(const std::string& folder, std::FILE* out, std::FILE* err) {
  std::string error;
  auto table = ReadCategoriesFile(folder, error);
  if (!table) return Fail(err, error);
  for (const CategoryRecord& c : UsedCategories(*table)) {
    Say(out, c.CatID + "\t" + (c.IsPublic ? "public" : "private") + "\t" + c.Name);
  }
  return 0;
}

int AddCategory(const std::vector<std::string>& args, const std::string& folder, std::FILE* out,
                std::FILE* err) {
  bool isPublic = true;
  std::vector<std::string> words;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--private") {
      isPublic = false;
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.size() != 2) return Misused(err, "--add-category needs ID NAME [--private]");
  const std::string& id = words[0];
  const std::string& name = words[1];
  for (const std::string& problem : {CategoryIdProblem(id), CategoryNameProblem(name)}) {
    if (!problem.empty()) return Misused(err, problem);
  }
  std::string error;
  // Without options.dat the server starts from its defaults and never reads
  // categories.dat, then writes an empty table at its stop.
  if (!ReadOptionsFile(folder, error)) {
    return Fail(err, error + "; start and stop the server once, then add the category");
  }
  auto table = ReadCategoriesFile(folder, error);
  if (!table) return Fail(err, error);
  CategorySave outcome = StoreCategory(*table, id, name, isPublic);
  if (outcome == CategorySave::TableFull) {
    return Fail(err, "the category table is full (" + std::to_string(kCategoryCapacity) +
                         " categories); remove one first");
  }
  if (!WriteCategoriesFile(folder, *table)) return Fail(err, "categories.dat could not be written");
  const CategoryRecord& stored = (*table)[FindCategory(*table, id)];
  Say(out, std::string(outcome == CategorySave::Added ? "Added" : "Updated") + " category " +
               stored.CatID + " (" + (isPublic ? "public" : "private") + "): " + stored.Name);
  return 0;
}

int RemoveCategoryCommand(const std::vector<std::string>& args, const std::string& folder,
                          std::FILE* out, std::FILE* err) {
  if (args.size() != 2) return Misused(err, "--remove-category needs ID");
  std::string error;
  auto table = ReadCategoriesFile(folder, error);
  if (!table) return Fail(err, error);
  if (RemoveCategory(*table, args[1]) == 0) return Fail(err, "no category " + args[1]);
  if (!WriteCategoriesFile(folder, *table)) return Fail(err, "categories.dat could not be written");
  Say(out, "Removed category " + args[1]);
  return 0;
}

int ShowSettings(const std::string& folder, std::FILE* out, std::FILE* err) {
  std::string error;
  auto options = ReadOptionsFile(folder, error);
  if (!options) return Fail(err, error);
  std::fputs(Utf8FromWindows1252(DescribeOptions(*options)).c_str(), out);
  return 0;
}

// What a server started from the folder would use of tarvelon.toml, every
// key written; each problem on `err`, and then a failure.
int CheckConfig(const std::string& folder, std::FILE* out, std::FILE* err) {
  std::vector<std::string> alerts;
  const ExtendedSettings settings = LoadExtendedSettings(folder, alerts);
  std::fputs(FormatExtendedSettings(settings).c_str(), out);
  for (const std::string& alert : alerts) std::fprintf(err, "%s\n", alert.c_str());
  return alerts.empty() ? 0 : 1;
}

}  // namespace

bool IsOfflineCommand(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& first = args[0];
  return first == "--list-categories" || first == "--add-category" ||
         first == "--remove-category" || first == "--show-settings" ||
         first == "--check-config";
}

int RunOfflineCommand(const std::vector<std::string>& utf8Args, const std::string& folder,
                      std::FILE* out, std::FILE* err) {
  std::vector<std::string> args;
  for (const std::string& arg : utf8Args) args.push_back(Windows1252FromUtf8(arg));
  const std::string& command = args.at(0);
  if (command == "--add-category" || command == "--remove-category") {
    // A running server would overwrite the change with its own table at its
    // stop; the lock is held for the write, so no server starts meanwhile.
    std::string reason;
    FolderLock lock = FolderLock::Take(folder, reason);
    if (!lock.held()) {
      return Fail(err, reason + "; stop it first, or change the categories in its console");
    }
    return command == "--add-category" ? AddCategory(args, folder, out, err)
                                       : RemoveCategoryCommand(args, folder, out, err);
  }
  if (args.size() != 1) return Misused(err, command + " takes no further arguments");
  if (command == "--list-categories") return ListCategories(folder, out, err);
  if (command == "--check-config") return CheckConfig(folder, out, err);
  return ShowSettings(folder, out, err);
}

}  // namespace tarvelon
