#pragma once

// The files of the web page, from one folder: a request path names a file
// inside it or nothing at all.

#include <optional>
#include <string>
#include <string_view>

namespace tarvelon::gateway {

struct WebFile {
  std::string path;         // on disk
  std::string contentType;  // for the Content-Type header
};

// The file a request target names ("/" is index.html; the query is
// ignored). Only names of letters, digits, "-", "_" and "." in folders of
// the same, no part starting with ".", and only regular files inside
// `root`; anything else is none.
std::optional<WebFile> FindWebFile(const std::string& root, std::string_view target);

}  // namespace tarvelon::gateway
