/*
 * Turns a request target into a regular file on disk and its content type. FindWebFile cuts off
 * the query, checks the path text part by part through SafePart, then resolves links and compares
 * the real path with the real folder. Both checks are needed, because the text alone does not show
 * where a link leads.
 */
#include "net/web_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace tarvelon::gateway {
namespace {

std::string ContentType(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".png") return "image/png";
  if (extension == ".ico") return "image/x-icon";
  if (extension == ".json") return "application/json";
  if (extension == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

bool SafePart(std::string_view part) {
  // An empty part comes from "//"; the leading dot test also covers "." and "..".
  if (part.empty() || part.front() == '.') return false;
  for (char c : part) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<WebFile> FindWebFile(const std::string& root, std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  if (target.empty() || target.front() != '/') return std::nullopt;
  std::string relative(target.substr(1));
  // Runs after the query is cut, so "/docs/?x" becomes "docs/index.html".
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  std::string_view rest = relative;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    if (!SafePart(rest.substr(0, slash))) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  // Links inside the folder may not lead out of it.
  std::error_code ec;
  std::filesystem::path base = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  std::filesystem::path file = std::filesystem::canonical(base / relative, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // Compared part by part, so a folder "web" does not match its neighbour "web2", as a string
  // prefix would.
  auto [end, unused] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  (void)unused;
  if (end != base.end()) return std::nullopt;
  // The type follows the resolved path, so a link is served by its target's extension.
  return WebFile{file.string(), ContentType(file)};
}

}  // namespace tarvelon::gateway
