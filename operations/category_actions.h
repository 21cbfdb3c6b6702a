#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace tarvelon {

class Server;

// --- On a Categories table (entries 1..255, as the server and categories.dat
// hold it) ------------------------------------------------------------------

// The used entries, in table order.
std::vector<CategoryRecord> UsedCategories(const std::vector<CategoryRecord>& table);

// The first entry whose CatID equals `id` ignoring case; 0 when none. An
// empty identifier finds the first free entry.
size_t FindCategory(const std::vector<CategoryRecord>& table, std::string_view id);

enum class CategorySave { Updated, Added, TableFull, NoIdentifier };

// Updates the entry of `id` (ignoring case), else fills the first free one;
// the identifier is stored in upper case. An empty identifier or a full
// table stores nothing.
CategorySave StoreCategory(std::vector<CategoryRecord>& table, const std::string& id,
                           const std::string& name, bool isPublic);

// Frees every entry whose CatID equals `id` ignoring case; how many.
int RemoveCategory(std::vector<CategoryRecord>& table, std::string_view id);

// --- On the running server (engine thread), with the editor's debug lines --

std::vector<CategoryRecord> UsedCategories(const Server& server);

// "Save" of the category editor: StoreCategory, then the table is listed
// again (DoList) and the used entries returned.
std::vector<CategoryRecord> SaveCategory(Server& server, const std::string& id,
                                         const std::string& name, bool isPublic);

// "Delete Category".
void DeleteCategory(Server& server, const std::string& id);

}  // namespace tarvelon
