/*
 * Reads and writes the settings files in a data folder and checks category text before it is
 * stored. Paths are built from the folder, and bytes pass through the shared encode and decode
 * functions. Failures come back as an empty optional with a message, or as false from the write.
 * The two checkers return the first problem found, or an empty string.
 */
#include "operations/data_files.h"

#include <cstdint>
#include <filesystem>

#include "core/settings.h"

namespace tarvelon {

namespace {

std::string CategoriesPath(const std::string& folder) { return folder + "/categories.dat"; }

// The bytes are taken as unsigned: with a signed char, values from 0x80 up would be negative, fall
// below 0x20 and make accented or UTF-8 text look like control characters.
bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

constexpr size_t kMaxFieldBytes = UINT16_MAX;

}  // namespace

std::optional<std::vector<CategoryRecord>> ReadCategoriesFile(const std::string& folder,
                                                              std::string& error) {
  const std::string path = CategoriesPath(folder);
  std::error_code ec;
  // Only a certain "does not exist" gives the empty table. If the check itself fails, `ec` is set
  // and the code goes on to the read, which reports the error.
  if (!std::filesystem::exists(path, ec) && !ec) {
    // One record more than the capacity, because entry 0 is not used for a category.
    return std::vector<CategoryRecord>(kCategoryCapacity + 1);
  }
  // A directory or other special file under this name counts as unreadable.
  auto bytes = std::filesystem::is_regular_file(path, ec) ? ReadFileBytes(path) : std::nullopt;
  if (!bytes) {
    error = path + " cannot be read";
    return std::nullopt;
  }
  return DecodeCategories(*bytes);
}

bool WriteCategoriesFile(const std::string& folder, const std::vector<CategoryRecord>& table) {
  return WriteFileAtomically(CategoriesPath(folder), EncodeCategories(table));
}

std::optional<ServerOptions> ReadOptionsFile(const std::string& folder, std::string& error) {
  const std::string path = folder + "/options.dat";
  // Unlike a missing categories file, a missing options file is reported as an error here.
  auto bytes = ReadFileBytes(path);
  if (!bytes) {
    error = path + " is missing or cannot be read (the server starts with its defaults)";
    return std::nullopt;
  }
  auto options = DecodeOptions(*bytes);
  if (!options) error = path + " is cut short (the server starts with its defaults)";
  return options;
}

std::string DescribeOptions(const ServerOptions& o) {
  std::string out;
  auto number = [&out](const char* name, int value) {
    out += std::string(name) + ": " + std::to_string(value) + "\n";
  };
  auto text = [&out](const char* name, const std::string& value) {
    out += std::string(name) + ": " + value + "\n";
  };
  auto flag = [&out](const char* name, bool value) {
    out += std::string(name) + ": " + (value ? "on" : "off") + "\n";
  };
  number("MaxDir", o.MaxDir);
  number("MaxChat", o.MaxChat);
  number("MaxRooms", o.MaxRooms);
  text("LongName", o.LongName);
  text("ShortDir", o.ShortDir);
  text("ShortChat", o.ShortChat);
  flag("ShowServices", o.ShowServices);
  flag("VersionReplies", o.VersionReplies);
  flag("SubscriberMode", o.SubscriberMode);
  flag("EnableIRC8", o.EnableIRC8);
  flag("EnableIRC7", o.EnableIRC7);
  flag("EnableIRC5", o.EnableIRC5);
  flag("EnableIRCX", o.EnableIRCX);
  flag("EmulateGateKeeper", o.EmulateGateKeeper);
  flag("EmulateNTLM", o.EmulateNTLM);
  return out;
}

std::string CategoryIdProblem(std::string_view id) {
  if (id.empty()) return "a category ID cannot be empty";
  if (id.find(' ') != std::string_view::npos) return "a category ID is one word, without spaces";
  if (HasControlCharacter(id)) return "a category ID cannot hold control characters";
  // Sizes are in bytes: 65535 passes and 65536 is refused.
  if (id.size() > kMaxFieldBytes) return "a category ID is too long";
  return "";
}

// An empty name is accepted, unlike an empty identifier.
std::string CategoryNameProblem(std::string_view name) {
  if (HasControlCharacter(name)) return "a category name cannot hold control characters";
  if (name.size() > kMaxFieldBytes) return "a category name is too long";
  return "";
}

}  // namespace tarvelon
