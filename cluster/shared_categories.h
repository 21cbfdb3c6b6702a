#pragma once

// The network's categories: one row per category in the categories bucket,
// keyed by the hex SHA-256 of its upper-cased ID (an ID may hold bytes a
// bucket key cannot). A removed category leaves the bucket's delete marker,
// so that a node joining later with it in its own file does not bring it
// back.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace tarvelon::cluster {

inline constexpr std::string_view kCategoriesBucket = "tarvelon_categories";

// "1" or "0" (public), the ID, the name; tab-separated, the name last.
std::string EncodeCategory(const CategoryRecord& category);
// The row under `key`, or nothing when it is malformed, would break a
// client's line (CR, LF, NUL or another control character), or is not the
// row of its key.
std::optional<CategoryRecord> DecodeCategory(std::string_view key, std::string_view value);
// Why every node would refuse the category's row (the rules of
// --add-category), or "" when it may be written.
std::string SharedCategoryProblem(const CategoryRecord& category);

// The bucket as the node's copy holds it.
struct CategoryRows {
  std::map<std::string, CategoryRecord> live;  // key -> category
  std::set<std::string> removed;               // keys whose last row is a delete marker
};

// The categories table (entries 1..255) of the network: the live rows in the
// order of their IDs, so that every node lists them alike. Rows beyond the
// table's capacity are left out; `dropped` says how many.
std::vector<CategoryRecord> NetworkCategoryTable(const CategoryRows& rows, int& dropped);

// The categories of `table` the network lacks: neither a live row nor one
// removed on the network. A node joining adds these (the union), and never
// removes a row it lacks.
std::vector<CategoryRecord> CategoriesToShare(const std::vector<CategoryRecord>& table,
                                              const CategoryRows& rows);

// `tarvelond --add-category` and `--remove-category` on a node of a network:
// the change written to the categories bucket of the NATS servers in
// `servers` (the `network` setting; `replicas` is `network_replicas`, for a
// bucket not made yet), waiting `timeoutMs` at most. "" when
// done, else why not (never an address or a credential).
std::string PutNetworkCategory(std::string_view servers, int replicas,
                               const CategoryRecord& category, int timeoutMs);
std::string RemoveNetworkCategory(std::string_view servers, int replicas, std::string_view id,
                                  int timeoutMs);

}  // namespace tarvelon::cluster
