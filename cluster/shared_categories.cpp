/*
 * Turns categories into bucket rows and back, compares the bucket's rows with a node's own table,
 * and lets a command change one row over a short-lived link. DecodeCategory is the measure of a
 * valid row: SharedCategoryProblem encodes a category and decodes it again, so a row is judged
 * before writing by the test its readers apply. NetworkCategoryTable and CategoriesToShare work
 * only on their arguments. The two command functions go through ChangeBucket, which blocks its
 * caller until the link has ended.
 */
#include "cluster/shared_categories.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "cluster/nats_link.h"
#include "cluster/shared_tables.h"
#include "core/text.h"
#include "operations/data_files.h"

namespace tarvelon::cluster {

std::string EncodeCategory(const CategoryRecord& category) {
  return std::string(category.IsPublic ? "1" : "0") + '\t' + category.CatID + '\t' +
         category.Name;
}

std::optional<CategoryRecord> DecodeCategory(std::string_view key, std::string_view value) {
  // The shortest value let through is a flag, a tab, one ID byte and another tab. The size test
  // comes first so that the two indexes after it are in range.
  if (value.size() < 4 || (value[0] != '0' && value[0] != '1') || value[1] != '\t') {
    return std::nullopt;
  }
  std::string_view rest = value.substr(2);
  size_t tab = rest.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view id = rest.substr(0, tab);
  std::string_view name = rest.substr(tab + 1);
  // The rules of --add-category: no control character (CR, LF, NUL among
  // them) in either, the ID one word.
  if (!CategoryIdProblem(id).empty() || !CategoryNameProblem(name).empty()) return std::nullopt;
  // NameKey folds case, so "abc" and "ABC" share a key; asking for upper case leaves one spelling
  // per row. The second test refuses a row stored under another category's key.
  if (ToUpper(id) != id || NameKey(id) != key) return std::nullopt;
  return CategoryRecord{std::string(id), std::string(name), value[0] == '1'};
}

std::string SharedCategoryProblem(const CategoryRecord& category) {
  std::string problem = CategoryIdProblem(category.CatID);
  if (problem.empty()) problem = CategoryNameProblem(category.Name);
  // An ID with small letters is caught here at the latest: it encodes well, but DecodeCategory
  // refuses it.
  if (problem.empty() && !DecodeCategory(NameKey(category.CatID), EncodeCategory(category))) {
    problem = "its row would not be read back";
  }
  return problem;
}

std::vector<CategoryRecord> NetworkCategoryTable(const CategoryRows& rows, int& dropped) {
  std::vector<CategoryRecord> sorted;
  for (const auto& [key, category] : rows.live) sorted.push_back(category);
  // The map is ordered by its keys, which are hashes, so the IDs need a sort of their own.
  std::sort(sorted.begin(), sorted.end(),
            [](const CategoryRecord& a, const CategoryRecord& b) { return a.CatID < b.CatID; });
  // The table has the same length however few rows there are; entry 0 and the places not filled
  // keep a default record.
  std::vector<CategoryRecord> table(kCategoryCapacity + 1);
  // With a capacity of 255, 260 rows give 5 and 10 rows give 0. The size is cast to int before the
  // subtraction, as an unsigned difference would wrap when there are fewer rows than places.
  dropped = std::max(0, static_cast<int>(sorted.size()) - kCategoryCapacity);
  for (size_t i = 0; i < sorted.size() && i < static_cast<size_t>(kCategoryCapacity); ++i) {
    table[i + 1] = sorted[i];
  }
  return table;
}

std::vector<CategoryRecord> CategoriesToShare(const std::vector<CategoryRecord>& table,
                                              const CategoryRows& rows) {
  std::vector<CategoryRecord> missing;
  for (size_t i = 1; i < table.size() && i <= static_cast<size_t>(kCategoryCapacity); ++i) {
    // An entry without an ID is an empty place, not a category.
    if (table[i].CatID.empty()) continue;
    const std::string key = NameKey(table[i].CatID);
    if (rows.live.contains(key) || rows.removed.contains(key)) continue;
    CategoryRecord shared = table[i];
    // The key stays the same, as NameKey folds case itself, but a row with small letters in its ID
    // would be refused on reading.
    shared.CatID = ToUpper(shared.CatID);
    missing.push_back(std::move(shared));
  }
  return missing;
}

namespace {

// One change to the bucket over a link of its own that follows no table and
// hears no subject; "" when it was made.
std::string ChangeBucket(std::string_view servers, int replicasSetting, int timeoutMs,
                         const std::function<void(NatsLink&, std::function<void(bool)>)>& change) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool ok = false;
    std::string error;
  };
  // Shared with the link's callbacks, whose copies keep it alive for as long as they may run.
  auto outcome = std::make_shared<Outcome>();
  LinkSettings settings;
  settings.servers = SplitServers(servers);
  settings.replicas = ReplicasFor(replicasSetting, settings.servers.size());
  settings.watch = false;
  LinkEvents events;
  events.reachable = [](bool) {};
  // An error ends the wait just as an answer does, but leaves ok alone, so a change that still
  // succeeds afterwards is reported as made.
  events.error = [outcome](std::string text) {
    std::lock_guard lock(outcome->mutex);
    outcome->error = std::move(text);
    outcome->done = true;
    outcome->wake.notify_all();
  };
  auto link = std::make_unique<NatsLink>(std::move(settings), std::move(events));
  change(*link, [outcome](bool ok) {
    std::lock_guard lock(outcome->mutex);
    outcome->ok = ok;
    outcome->done = true;
    outcome->wake.notify_all();
  });
  std::unique_lock lock(outcome->mutex);
  // The predicate covers an answer that came before the wait began, and wakes without one. After a
  // timeout the code goes on to end the link all the same.
  outcome->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&outcome] { return outcome->done; });
  // The link's end still runs a change queued but not yet done (it may
  // connect meanwhile): the answer is read once it has, so that what the
  // command says is what the bucket holds.
  lock.unlock();
  // The mutex must be free here: a callback run while the link ends locks it, and would otherwise
  // block against this thread.
  link.reset();
  lock.lock();
  // Success is looked at first, since an error may have been noted before the change went through.
  if (outcome->ok) return "";
  if (!outcome->error.empty()) return outcome->error;
  return outcome->done ? "the network refused the change"
                       : "the network could not be reached within " +
                             std::to_string(timeoutMs / 1000) + " s";
}

}  // namespace

std::string PutNetworkCategory(std::string_view servers, int replicas,
                               const CategoryRecord& category, int timeoutMs) {
  CategoryRecord shared = category;
  shared.CatID = ToUpper(shared.CatID);
  // Capturing by reference holds because ChangeBucket calls this lambda once, before it returns.
  return ChangeBucket(servers, replicas, timeoutMs, [&shared](NatsLink& link, auto done) {
    link.Put(Table::Categories, NameKey(shared.CatID), EncodeCategory(shared), std::move(done));
  });
}

std::string RemoveNetworkCategory(std::string_view servers, int replicas, std::string_view id,
                                  int timeoutMs) {
  return ChangeBucket(servers, replicas, timeoutMs, [id](NatsLink& link, auto done) {
    link.Delete(Table::Categories, NameKey(id), std::move(done));
  });
}

}  // namespace tarvelon::cluster
