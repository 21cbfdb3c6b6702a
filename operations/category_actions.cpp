/*
 * Keeps the chat categories in a fixed-size table and passes changes on to the network. The table
 * functions work on a plain vector, where an entry with an empty CatID is free and index 0 is
 * skipped so that 0 can mean "none". The server functions run them on the live table, add debug
 * lines and announce a change only once the table has taken it.
 */
#include "operations/category_actions.h"

#include <algorithm>

#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

// Exclusive upper bound for the scans below. Taking the smaller of the two sizes keeps a short
// vector in range: a table of 10 records is scanned from 1 to 9.
size_t LastEntry(const std::vector<CategoryRecord>& table) {
  return std::min(table.size(), static_cast<size_t>(kCategoryCapacity) + 1);
}

size_t FirstFreeCategory(const std::vector<CategoryRecord>& table) {
  for (size_t i = 1; i < LastEntry(table); ++i) {
    if (table[i].CatID.empty()) return i;
  }
  return 0;
}

std::vector<CategoryRecord> DoList(Server& server) {
  server.LogDebug("%% CATEDIT: DoList()");
  std::vector<CategoryRecord> used = UsedCategories(server);
  for (const CategoryRecord& c : used) server.LogDebug("%% CATEDIT: CatAdd(" + c.CatID + ")");
  return used;
}

}  // namespace

std::vector<CategoryRecord> UsedCategories(const std::vector<CategoryRecord>& table) {
  std::vector<CategoryRecord> used;
  for (size_t i = 1; i < LastEntry(table); ++i) {
    if (!table[i].CatID.empty()) used.push_back(table[i]);
  }
  return used;
}

size_t FindCategory(const std::vector<CategoryRecord>& table, std::string_view id) {
  for (size_t i = 1; i < LastEntry(table); ++i) {
    if (EqualsNoCase(table[i].CatID, id)) return i;
  }
  return 0;
}

// The empty identifier is turned away first because FindCategory would match it to a free entry
// and the save would count as an update.
CategorySave StoreCategory(std::vector<CategoryRecord>& table, const std::string& id,
                           const std::string& name, bool isPublic) {
  if (id.empty()) return CategorySave::NoIdentifier;
  CategorySave outcome = CategorySave::Updated;
  size_t entry = FindCategory(table, id);
  if (entry == 0) {
    entry = FirstFreeCategory(table);
    if (entry == 0) return CategorySave::TableFull;
    outcome = CategorySave::Added;
  }
  table[entry] = CategoryRecord{ToUpper(id), name, isPublic};
  return outcome;
}

int RemoveCategory(std::vector<CategoryRecord>& table, std::string_view id) {
  int removed = 0;
  for (size_t i = 1; i < LastEntry(table); ++i) {
    // Without the test for a used entry, an empty `id` would equal the free entries and inflate
    // the count.
    if (!table[i].CatID.empty() && EqualsNoCase(table[i].CatID, id)) {
      table[i] = CategoryRecord{};
      ++removed;
    }
  }
  return removed;
}

std::vector<CategoryRecord> UsedCategories(const Server& server) {
  return UsedCategories(server.st.Categories);
}

std::vector<CategoryRecord> SaveCategory(Server& server, const std::string& id,
                                         const std::string& name, bool isPublic) {
  server.LogDebug("%% CATEDIT: Looking for category '" + id + "'...");
  // This lookup serves the debug line alone; StoreCategory searches again for itself.
  if (FindCategory(server.st.Categories, id) == 0) {
    server.LogDebug("%% CATEDIT: Category '" + id + "' not found");
  }
  // NoIdentifier also differs from TableFull, so the second test is what stops an empty identifier
  // from being announced.
  if (StoreCategory(server.st.Categories, id, name, isPublic) != CategorySave::TableFull &&
      !id.empty()) {
    server.network().CategoryStored(CategoryRecord{ToUpper(id), name, isPublic});
  }
  return DoList(server);
}

void DeleteCategory(Server& server, const std::string& id) {
  if (RemoveCategory(server.st.Categories, id) > 0) server.network().CategoryRemoved(id);
}

}  // namespace tarvelon
