#include "app/offline_commands.h"

#include <functional>
#include <optional>

#include "app/folder_lock.h"
#ifdef TARVELON_CLUSTER
#include "cluster/shared_categories.h"
#endif
#include "core/extended_settings.h"
#include "core/text.h"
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

struct CategoryRequest {
  std::string id;
  std::string name;
  bool isPublic = true;
};

// ID NAME [--private]; nothing (and the reason on `err`) when misused.
std::optional<CategoryRequest> ParseAddCategory(const std::vector<std::string>& args,
                                                std::FILE* err) {
  CategoryRequest request;
  std::vector<std::string> words;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--private") {
      request.isPublic = false;
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.size() != 2) {
    Misused(err, "--add-category needs ID NAME [--private]");
    return std::nullopt;
  }
  request.id = words[0];
  request.name = words[1];
  for (const std::string& problem :
       {CategoryIdProblem(request.id), CategoryNameProblem(request.name)}) {
    if (!problem.empty()) {
      Misused(err, problem);
      return std::nullopt;
    }
  }
  return request;
}

// The change made on the network that the folder's tarvelon.toml names too;
// "" when made, or when it names none (or this build has no network support:
// the server runs standalone there).
#ifdef TARVELON_CLUSTER
constexpr int kNetworkWaitMs = 5000;

bool NamesNetwork(const std::string& folder) {
  std::vector<std::string> alerts;
  return !LoadExtendedSettings(folder, alerts).network.empty();
}

std::string OnNetwork(const std::string& folder,
                      const std::function<std::string(const ExtendedSettings&)>& change) {
  std::vector<std::string> alerts;
  const ExtendedSettings settings = LoadExtendedSettings(folder, alerts);
  if (settings.network.empty()) return "";
  std::string problem = change(settings);
  return problem.empty() ? "" : "the network's categories were not changed: " + problem;
}

std::string AddOnNetwork(const std::string& folder, const CategoryRequest& request) {
  return OnNetwork(folder, [&request](const ExtendedSettings& settings) {
    return cluster::PutNetworkCategory(settings.network, settings.networkReplicas,
                                       CategoryRecord{request.id, request.name, request.isPublic},
                                       kNetworkWaitMs);
  });
}

std::string RemoveOnNetwork(const std::string& folder, const std::string& id) {
  return OnNetwork(folder, [&id](const ExtendedSettings& settings) {
    return cluster::RemoveNetworkCategory(settings.network, settings.networkReplicas, id,
                                          kNetworkWaitMs);
  });
}
#else
bool NamesNetwork(const std::string&) { return false; }
std::string AddOnNetwork(const std::string&, const CategoryRequest&) { return ""; }
std::string RemoveOnNetwork(const std::string&, const std::string&) { return ""; }
#endif

std::string Visibility(bool isPublic) { return isPublic ? "public" : "private"; }

int AddCategory(const CategoryRequest& request, const std::string& folder, std::FILE* out,
                std::FILE* err) {
  std::string error;
  // Without options.dat the server starts from its defaults and never reads
  // categories.dat, then writes an empty table at its stop.
  if (!ReadOptionsFile(folder, error)) {
    return Fail(err, error + "; start and stop the server once, then add the category");
  }
  auto table = ReadCategoriesFile(folder, error);
  if (!table) return Fail(err, error);
  CategorySave outcome = StoreCategory(*table, request.id, request.name, request.isPublic);
  if (outcome == CategorySave::TableFull) {
    return Fail(err, "the category table is full (" + std::to_string(kCategoryCapacity) +
                         " categories); remove one first");
  }
  // The network first: when it cannot be reached, nothing changes.
  if (std::string problem = AddOnNetwork(folder, request); !problem.empty()) {
    return Fail(err, problem);
  }
  if (!WriteCategoriesFile(folder, *table)) return Fail(err, "categories.dat could not be written");
  const CategoryRecord& stored = (*table)[FindCategory(*table, request.id)];
  Say(out, std::string(outcome == CategorySave::Added ? "Added" : "Updated") + " category " +
               stored.CatID + " (" + Visibility(request.isPublic) + "): " + stored.Name);
  return 0;
}

int RemoveCategoryCommand(const std::vector<std::string>& args, const std::string& folder,
                          std::FILE* out, std::FILE* err) {
  if (args.size() != 2) return Misused(err, "--remove-category needs ID");
  std::string error;
  auto table = ReadCategoriesFile(folder, error);
  if (!table) return Fail(err, error);
  // A node's file may lack a category of its network: it is removed there still.
  if (RemoveCategory(*table, args[1]) == 0 && !NamesNetwork(folder)) {
    return Fail(err, "no category " + args[1]);
  }
  if (std::string problem = RemoveOnNetwork(folder, args[1]); !problem.empty()) {
    return Fail(err, problem);
  }
  if (!WriteCategoriesFile(folder, *table)) return Fail(err, "categories.dat could not be written");
  Say(out, "Removed category " + args[1]);
  return 0;
}

// A node of a network running from the folder: the change goes to the
// network only; the node takes it from there and writes its file at its stop.
int ChangeRunningNode(const std::vector<std::string>& args, const std::string& folder,
                      std::FILE* out, std::FILE* err) {
  if (args[0] == "--add-category") {
    std::optional<CategoryRequest> request = ParseAddCategory(args, err);
    if (!request) return 2;
    if (std::string problem = AddOnNetwork(folder, *request); !problem.empty()) {
      return Fail(err, problem);
    }
    Say(out, "Stored category " + ToUpper(request->id) + " (" + Visibility(request->isPublic) +
                 ") on the network: " + request->name);
    return 0;
  }
  if (args.size() != 2) return Misused(err, "--remove-category needs ID");
  if (std::string problem = RemoveOnNetwork(folder, args[1]); !problem.empty()) {
    return Fail(err, problem);
  }
  Say(out, "Removed category " + args[1] + " on the network");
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
      if (NamesNetwork(folder)) return ChangeRunningNode(args, folder, out, err);
      return Fail(err, reason + "; stop it first, or change the categories in its console");
    }
    if (command == "--remove-category") return RemoveCategoryCommand(args, folder, out, err);
    std::optional<CategoryRequest> request = ParseAddCategory(args, err);
    return request ? AddCategory(*request, folder, out, err) : 2;
  }
  if (args.size() != 1) return Misused(err, command + " takes no further arguments");
  if (command == "--list-categories") return ListCategories(folder, out, err);
  if (command == "--check-config") return CheckConfig(folder, out, err);
  return ShowSettings(folder, out, err);
}

}  // namespace tarvelon
