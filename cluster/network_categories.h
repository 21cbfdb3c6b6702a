#pragma once

// The categories of a node on a network: its table (the server's
// Categories, which LISTCATS, CREATE, FINDS, LISTROOMS and the console read)
// follows the categories bucket once the node's watcher has caught up.
// Joining, the node adds the categories of its own the network lacks (a
// union: a join never removes a row, and a category removed on the network
// stays removed). An operator's change on the running node goes to the
// bucket. Engine thread only.

#include <functional>
#include <string>

#include "cluster/nats_link.h"
#include "cluster/shared_categories.h"

namespace tarvelon {
class Server;
}

namespace tarvelon::cluster {

class NetworkCategories {
 public:
  // `alert` may be called from the link's threads.
  NetworkCategories(Server& server, NatsLink& link, std::function<void(std::string)> alert);

  // The bucket's watcher starts again: its rows follow.
  void Reset();
  void Row(const std::string& key, const std::string& value, bool deleted);
  // Every row there was has come: the union is made and the table follows.
  void CaughtUp();

  void Stored(const CategoryRecord& category);
  void Removed(std::string_view id);

 private:
  void Apply();

  Server& server_;
  NatsLink& link_;
  std::function<void(std::string)> alert_;
  CategoryRows rows_;
  bool caughtUp_ = false;
  int droppedTold_ = 0;  // rows beyond the table's capacity the last alert named
};

}  // namespace tarvelon::cluster
