/*
 * Reads and edits the category table in the server's state. An entry with an empty CatID counts as
 * free, and the loops start at index 1 and stop at kCategoryCapacity or the table's end, whichever
 * comes first. Entries are never moved: a deletion leaves a gap in place, and a later save of a
 * new identifier fills the first gap it finds.
 */
#include "console/category_actions.h"

#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

std::vector<CategoryRecord> UsedCategories(const Server& server) {
  std::vector<CategoryRecord> used;
  const auto& table = server.st.Categories;
  for (size_t i = 1; i < table.size() && i <= kCategoryCapacity; ++i) {
    if (!table[i].CatID.empty()) used.push_back(table[i]);
  }
  return used;
}

namespace {

std::vector<CategoryRecord> DoList(Server& server) {
  server.LogDebug("%% CATEDIT: DoList()");
  std::vector<CategoryRecord> used = UsedCategories(server);
  for (const CategoryRecord& c : used) server.LogDebug("%% CATEDIT: CatAdd(" + c.CatID + ")");
  return used;
}

}  // namespace

std::vector<CategoryRecord> SaveCategory(Server& server, const std::string& id,
                                         const std::string& name, bool isPublic) {
  auto& table = server.st.Categories;
  server.LogDebug("%% CATEDIT: Looking for category '" + id + "'...");
  CategoryRecord* entry = nullptr;
  // An empty identifier matches the first free entry, which stays free.
  for (size_t i = 1; i < table.size() && i <= kCategoryCapacity && !entry; ++i) {
    if (EqualsNoCase(table[i].CatID, id)) entry = &table[i];
  }
  // With entry 1 "A", entry 2 free and entry 3 "C", saving "b" finds no match, takes entry 2 and
  // stores it as "B". In a full table `entry` stays null.
  if (!entry) {
    server.LogDebug("%% CATEDIT: Category '" + id + "' not found");
    for (size_t i = 1; i < table.size() && i <= kCategoryCapacity && !entry; ++i) {
      if (table[i].CatID.empty()) entry = &table[i];
    }
  }
  if (entry && !id.empty()) {
    entry->CatID = ToUpper(id);
    entry->Name = name;
    entry->IsPublic = isPublic;
  }
  return DoList(server);
}

void DeleteCategory(Server& server, const std::string& id) {
  auto& table = server.st.Categories;
  for (size_t i = 1; i < table.size() && i <= kCategoryCapacity; ++i) {
    if (!table[i].CatID.empty() && EqualsNoCase(table[i].CatID, id)) table[i] = CategoryRecord{};
  }
}

}  // namespace tarvelon
