#pragma once

// The node's connection to NATS and its shared tables. Every call into the
// NATS client that may block runs on the link's own threads: one for jobs
// (table writes and reads), one for messages (publishes, requests sent, and
// their time-outs), one for the watchers that follow the tables. The
// link keeps no engine state; what it learns it hands to the callbacks of
// `LinkEvents`, which run on those threads (or the client's) and must only
// post to the engine.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvelon::cluster {

enum class Table { Rooms, Nodes, Nicks, Categories };

struct LinkSettings {
  std::vector<std::string> servers;  // nats:// addresses
  std::string node;                  // subject token of this node; "" subscribes to none
  int replicas = 1;
  bool watch = true;                 // follow the tables (a one-off change does not)
};

struct LinkEvents {
  // The shared tables can be read and written (true), or not (false).
  std::function<void(bool)> reachable;
  // A table's watcher starts again: forget its rows, the whole table follows.
  std::function<void(Table)> tableReset;
  // The rows that were in the table when its watcher started have all come.
  std::function<void(Table)> tableCaughtUp;
  // A row was written (deleted = false) or removed.
  std::function<void(Table, std::string key, std::string value, bool deleted)> row;
  // A message on this node's subject; answer with Publish(reply, ...).
  std::function<void(std::string subject, std::string data, std::string reply)> message;
  // The link cannot work as set up (no servers, a refused connection or
  // subscription); the text names the step and the client's error, never an
  // address or credentials.
  std::function<void(std::string)> error;
};

// NotSent: the link was down, nothing went out (no row can have been
// written). Failed: it went out and no answer came, so it may have landed.
enum class CreateResult { Created, Exists, Failed, NotSent };

// How a request ended. NotDelivered is sure the other node never got it (no
// node listens on the subject, the link is down, or its time came before it
// went out); TimedOut and Stopped leave open that it did.
enum class RequestOutcome { Answered, NotDelivered, TimedOut, Stopped };

class NatsLink {
 public:
  NatsLink(LinkSettings settings, LinkEvents events);
  ~NatsLink();  // stops both threads and closes the connection; no callback runs after it
  // Ends the link's threads; the jobs left run while connected, for 2 s at
  // most, and their callbacks may still call the link meanwhile (a read
  // after a create), so its owner keeps it until this returns.
  void StopThreads();
  NatsLink(const NatsLink&) = delete;
  NatsLink& operator=(const NatsLink&) = delete;

  // The subject a node's messages come on.
  static std::string NodeSubject(std::string_view node);

  // Jobs, run in order on the job thread; `done` runs there too.
  void Put(Table table, std::string key, std::string value,
           std::function<void(bool)> done = {});
  // `done(false)` when the row could not be removed (the link is down).
  void Delete(Table table, std::string key, std::function<void(bool)> done = {});
  // Removes the row only while it holds `value` (nothing written over it
  // since); `done(true)` when it was removed.
  void DeleteIf(Table table, std::string key, std::string value,
                std::function<void(bool)> done = {});
  // Writes the row only if the key holds none (a removed row counts as none).
  void Create(Table table, std::string key, std::string value,
              std::function<void(CreateResult)> done);
  // The row's value, or nullopt when the key holds none or the table cannot
  // be read.
  void Read(Table table, std::string key, std::function<void(std::optional<std::string>)> done);
  // A row with its revision, for a delete that must not take a newer row.
  struct RevisedRow {
    std::string value;
    uint64_t revision = 0;
  };
  void ReadRevised(Table table, std::string key, std::function<void(std::optional<RevisedRow>)> done);
  // Removes the row only while it is still at `revision` (the store checks
  // it): `done(false)` when it was written since, or the link is down.
  void DeleteAtRevision(Table table, std::string key, uint64_t revision,
                        std::function<void(bool)> done = {});
  // Messages, run in order on the message thread, never behind a table
  // write: an answer to another node's request (a room placed here) must
  // not wait for this node's writes, each of which may take its 2 s, past
  // the asker's time-out; nor does a heartbeat wait for a request's answer.
  void Publish(std::string subject, std::string data);
  // A request and its answer. The message thread only sends it: the answer
  // comes on the link's reply subscription, so the thread goes on with the
  // messages behind it (this node's answers to other nodes' requests) while
  // it waits. `done` runs exactly once: done(Answered, answer) on the
  // client's thread; done(NotDelivered, "") when no node listens on the
  // subject, the link has no node subject or cannot send, or `timeoutMs`
  // passed before the message went out (it then never goes); done(TimedOut,
  // "") when no answer came in `timeoutMs` after it went (also while the
  // connection is down: a reply may still come once the client has moved to
  // another server); done(Stopped, "") when the link stops, on the stopping
  // thread or the client's, always before StopThreads returns (at once for
  // a request made after it).
  void Request(std::string subject, std::string data, int timeoutMs,
               std::function<void(RequestOutcome, std::string)> done);

  struct State;  // the client's objects, touched only by the link's threads

 private:
  void Queue(std::function<void(State&)> job);
  void QueueMessage(std::function<void(State&)> job);
  void RunJobs();
  void RunMessages();
  void RunWatchers();

  LinkSettings settings_;
  LinkEvents events_;
  std::unique_ptr<State> state_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(State&)>> jobs_;
  std::deque<std::function<void(State&)>> messages_;
  bool connectDone_ = false;  // the job thread has opened the connection (or failed to)
  bool stopping_ = false;
  std::thread jobThread_;
  std::thread messageThread_;
  std::thread watchThread_;
};

}  // namespace tarvelon::cluster
