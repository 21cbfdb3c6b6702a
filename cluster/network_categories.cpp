#include "cluster/network_categories.h"

#include <atomic>
#include <memory>

#include "cluster/shared_categories.h"
#include "cluster/shared_tables.h"
#include "core/server.h"

namespace tarvelon::cluster {

NetworkCategories::NetworkCategories(Server& server, NatsLink& link,
                                     std::function<void(std::string)> alert)
    : server_(server), link_(link), alert_(std::move(alert)) {}

void NetworkCategories::Reset() {
  // The table in use stays until the watcher has caught up.
  rows_ = {};
  caughtUp_ = false;
}

void NetworkCategories::Row(const std::string& key, const std::string& value, bool deleted) {
  std::optional<CategoryRecord> category =
      deleted ? std::nullopt : DecodeCategory(key, value);
  if (category) {
    rows_.live[key] = std::move(*category);
    rows_.removed.erase(key);
  } else {
    rows_.live.erase(key);
    // A malformed row counts as no row: it neither lists nor keeps a join's
    // category out.
    if (deleted) rows_.removed.insert(key);
  }
  if (caughtUp_) Apply();
}

void NetworkCategories::CaughtUp() {
  // The creates' answers come on the link's one job thread, one by one; the
  // alert tells what was done once the last is in. The rows come back
  // through the watcher.
  struct Join {
    std::atomic<size_t> waiting{0};  // set on the engine thread before the first create
    std::string added, failed;       // the job thread's only
  };
  auto join = std::make_shared<Join>();
  auto alert = alert_;
  std::vector<CategoryRecord> sharing;
  for (const CategoryRecord& category : CategoriesToShare(server_.st.Categories, rows_)) {
    if (std::string problem = SharedCategoryProblem(category); !problem.empty()) {
      alert_("The category " + category.CatID + " is not added to the network: " + problem + ".");
      continue;
    }
    sharing.push_back(category);
  }
  join->waiting = sharing.size();
  for (const CategoryRecord& category : sharing) {
    const std::string key = NameKey(category.CatID);
    // Listed here at once (the watcher confirms it, or brings the other
    // node's row if another node added the same ID at this moment).
    rows_.live[key] = category;
    link_.Create(Table::Categories, key, EncodeCategory(category),
                 [join, alert, id = category.CatID](CreateResult r) {
                   const bool added = r == CreateResult::Created;
                   std::string& list = added ? join->added : join->failed;
                   if (r != CreateResult::Exists) list += (list.empty() ? "" : ", ") + id;
                   if (--join->waiting > 0) return;
                   if (!join->added.empty()) {
                     alert("This node adds its categories " + join->added + " to the network.");
                   }
                   if (!join->failed.empty()) {
                     alert("This node could not add its categories " + join->failed +
                           " to the network.");
                   }
                 });
  }
  caughtUp_ = true;
  Apply();
}

void NetworkCategories::Apply() {
  int dropped = 0;
  std::vector<CategoryRecord> table = NetworkCategoryTable(rows_, dropped);
  if (table != server_.st.Categories) server_.st.Categories = std::move(table);
  if (dropped > 0 && dropped != droppedTold_) {
    alert_("The network has " + std::to_string(dropped) + " categories more than a table holds (" +
           std::to_string(kCategoryCapacity) + "); the last by ID are not listed.");
  }
  droppedTold_ = dropped;
}

void NetworkCategories::Stored(const CategoryRecord& category) {
  auto alert = alert_;
  const std::string id = category.CatID;
  // A row every node would refuse (and so erase the category network-wide)
  // is not written.
  if (std::string problem = SharedCategoryProblem(category); !problem.empty()) {
    return alert("The category " + id + " was not written to the network: " + problem + ".");
  }
  link_.Put(Table::Categories, NameKey(category.CatID), EncodeCategory(category),
            [alert, id](bool ok) {
              if (!ok) alert("The category " + id + " could not be written to the network.");
            });
}

void NetworkCategories::Removed(std::string_view id) {
  auto alert = alert_;
  std::string shown(id);
  link_.Delete(Table::Categories, NameKey(id), [alert, shown](bool ok) {
    if (!ok) alert("The category " + shown + " could not be removed on the network.");
  });
}

}  // namespace tarvelon::cluster
