#pragma once

#include <string>
#include <vector>

#include "core/records.h"

namespace tarvelon {

class Server;

// The used entries of the Categories table, in table order.
std::vector<CategoryRecord> UsedCategories(const Server& server);

// "Save" of the category editor: updates the entry whose CatID equals `id`
// ignoring case, else fills the first free entry; an empty identifier or a
// full table stores nothing. Then lists the table again (DoList) and returns
// the used entries.
std::vector<CategoryRecord> SaveCategory(Server& server, const std::string& id,
                                         const std::string& name, bool isPublic);

// "Delete Category": frees every entry whose CatID equals `id` ignoring case.
void DeleteCategory(Server& server, const std::string& id);

}  // namespace tarvelon
