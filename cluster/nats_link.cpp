#include "cluster/nats_link.h"

#include <nats/nats.h>

#include <array>
#include <atomic>
#include <chrono>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>

#include "cluster/shared_categories.h"
#include "cluster/shared_tables.h"

namespace tarvelon::cluster {

namespace {

constexpr std::array<Table, 4> kTables = {Table::Rooms, Table::Nodes, Table::Nicks,
                                          Table::Categories};

std::string_view BucketOf(Table table) {
  switch (table) {
    case Table::Rooms: return kRoomsBucket;
    case Table::Nodes: return kNodesBucket;
    case Table::Nicks: return kNicksBucket;
    case Table::Categories: return kCategoriesBucket;
  }
  return kRoomsBucket;
}

size_t IndexOf(Table table) { return static_cast<size_t>(table); }

using Clock = std::chrono::steady_clock;
using RequestDone = std::function<void(RequestOutcome, std::string)>;

struct PendingRequest {
  Clock::time_point deadline;
  RequestDone done;
  bool sent = false;  // published: the other node may have it
};

}  // namespace

// What only the link's threads touch, besides `connected`, which the client's
// callbacks set.
struct NatsLink::State {
  natsOptions* options = nullptr;
  natsConnection* connection = nullptr;
  natsSubscription* subscription = nullptr;
  jsCtx* jetStream = nullptr;
  std::array<kvStore*, kTables.size()> stores{};
  std::atomic<bool> ready{false};  // every bucket opened
  std::atomic<bool> connected{false};
  // Set at the stop: the client's callbacks then leave the events alone.
  std::atomic<bool> closing{false};
  LinkEvents* events = nullptr;
  // The client's own threads are done with this state once the connection's
  // closed callback and the subscription's completion have both run.
  std::mutex doneMutex;
  std::condition_variable doneWake;
  bool connectionClosed = false;
  bool subscriptionDone = false;
  bool repliesDone = false;

  // The requests waiting for their answer, by number; each leaves the map
  // once, by its reply, its time-out or the stop, and is answered by whoever
  // took it out. A request's reply subject is `replyPrefix` and its number,
  // under the one inbox `replies` listens on.
  natsSubscription* replies = nullptr;
  std::string replyPrefix;
  std::mutex requestMutex;
  std::map<uint64_t, PendingRequest> requests;
  uint64_t lastRequest = 0;
  bool requestsClosed = false;  // the link stopped: a new request is answered at once
  int answering = 0;            // requests taken out whose `done` still runs
  std::condition_variable answered;

  void MarkDone(bool State::*flag) {
    // Told under the lock: the stop, once it sees the flag, destroys the
    // condition variable, which must not be in a notify then.
    std::lock_guard lock(doneMutex);
    this->*flag = true;
    doneWake.notify_all();
  }

  kvStore* Store(Table table) { return ready ? stores[IndexOf(table)] : nullptr; }
  // For the calls that are made again when the link is back (rows written
  // or removed, creates a client waits for, reads): none while the
  // connection is down,
  // where each would wait its whole 2 s for an answer that cannot come and
  // hold the jobs behind it (a client's NICK) as long.
  kvStore* LiveStore(Table table) { return connected ? Store(table) : nullptr; }

  // 0 once the link has stopped (the request is not kept).
  uint64_t AddRequest(Clock::time_point deadline, RequestDone& done) {
    std::lock_guard lock(requestMutex);
    if (requestsClosed) return 0;
    requests.emplace(++lastRequest, PendingRequest{deadline, std::move(done)});
    return lastRequest;
  }

  void Answer(uint64_t id, RequestOutcome outcome, std::string reply) {
    RequestDone done;
    {
      std::lock_guard lock(requestMutex);
      auto it = requests.find(id);
      if (it == requests.end()) return;  // answered already (a late reply)
      done = std::move(it->second.done);
      requests.erase(it);
      ++answering;
    }
    done(outcome, std::move(reply));
    EndAnswer();
  }

  void EndAnswer() {
    std::lock_guard lock(requestMutex);
    --answering;
    answered.notify_all();
  }

  // Publishes a queued request, unless its time came first (its asker was
  // told it failed: the other node must not act on it). Under the table's
  // lock, so that the time-out cannot come between the look and the send.
  void Send(uint64_t id, const std::string& subject, const std::string& data) {
    {
      std::lock_guard lock(requestMutex);
      auto it = requests.find(id);
      if (it == requests.end()) return;
      if (it->second.deadline > Clock::now() && replies) {
        const std::string reply = replyPrefix + std::to_string(id);
        it->second.sent =
            natsConnection_PublishRequest(connection, subject.c_str(), reply.c_str(), data.data(),
                                          static_cast<int>(data.size())) == NATS_OK;
        if (it->second.sent) return;
      }
    }
    Answer(id, RequestOutcome::NotDelivered, "");
  }

  // Takes out the requests past their deadline (all of them with `all`, the
  // stop) and answers them; returns when the next one's deadline is.
  Clock::time_point AnswerOverdue(bool all) {
    std::vector<std::pair<RequestDone, RequestOutcome>> overdue;
    Clock::time_point next = Clock::now() + std::chrono::hours(1);
    {
      std::lock_guard lock(requestMutex);
      if (all) requestsClosed = true;
      const Clock::time_point now = Clock::now();
      for (auto it = requests.begin(); it != requests.end();) {
        if (all || it->second.deadline <= now) {
          const RequestOutcome outcome = all                ? RequestOutcome::Stopped
                                         : it->second.sent ? RequestOutcome::TimedOut
                                                           : RequestOutcome::NotDelivered;
          overdue.emplace_back(std::move(it->second.done), outcome);
          it = requests.erase(it);
        } else {
          next = std::min(next, it->second.deadline);
          ++it;
        }
      }
    }
    for (auto& [done, outcome] : overdue) done(outcome, "");
    if (all) {
      // A reply taken out just before the stop: its `done` ends first.
      std::unique_lock lock(requestMutex);
      answered.wait(lock, [this] { return answering == 0; });
    }
    return next;
  }
};

namespace {

// Table work of the job thread.
std::optional<NatsLink::RevisedRow> GetRow(NatsLink::State& s, Table table, const std::string& key) {
  kvStore* store = s.LiveStore(table);
  kvEntry* entry = nullptr;
  if (!store || kvStore_Get(&entry, store, key.c_str()) != NATS_OK || !entry) {
    if (entry) kvEntry_Destroy(entry);
    return std::nullopt;
  }
  NatsLink::RevisedRow row{std::string(static_cast<const char*>(kvEntry_Value(entry)),
                                       static_cast<size_t>(kvEntry_ValueLen(entry))),
                           kvEntry_Revision(entry)};
  kvEntry_Destroy(entry);
  return row;
}

// The delete marker kvStore_Delete writes, with the stream's check that the
// key's last message is still the one read: a row written since stays.
bool DeleteAt(NatsLink::State& s, Table table, const std::string& key, uint64_t revision) {
  bool ok = false;
  natsMsg* marker = nullptr;
  const std::string subject = "$KV." + std::string(BucketOf(table)) + "." + key;
  if (s.LiveStore(table) && s.jetStream &&
      natsMsg_Create(&marker, subject.c_str(), nullptr, nullptr, 0) == NATS_OK &&
      natsMsgHeader_Set(marker, "KV-Operation", "DEL") == NATS_OK) {
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.ExpectLastSubjectSeq = revision;
    options.MaxWait = 2000;
    jsPubAck* ack = nullptr;
    ok = js_PublishMsg(&ack, s.jetStream, marker, &options, nullptr) == NATS_OK;
    if (ack) jsPubAck_Destroy(ack);
  }
  if (marker) natsMsg_Destroy(marker);
  return ok;
}

}  // namespace

std::string NatsLink::NodeSubject(std::string_view node) {
  return "tarvelon.node." + std::string(node);
}

NatsLink::NatsLink(LinkSettings settings, LinkEvents events)
    : settings_(std::move(settings)), events_(std::move(events)), state_(std::make_unique<State>()) {
  state_->events = &events_;
  jobThread_ = std::thread([this] { RunJobs(); });
  messageThread_ = std::thread([this] { RunMessages(); });
  watchThread_ = std::thread([this] { RunWatchers(); });
}

void NatsLink::StopThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread* thread : {&jobThread_, &messageThread_, &watchThread_}) {
    if (thread->joinable()) thread->join();
  }
  // The requests still waiting (or never sent) are answered now, and a
  // reply the client's thread took just before has run its `done` once
  // this returns; a reply that comes after finds none.
  state_->AnswerOverdue(true);
}

NatsLink::~NatsLink() {
  StopThreads();
  State& s = *state_;
  s.closing = true;
  if (s.subscription) natsSubscription_Unsubscribe(s.subscription);
  if (s.replies) natsSubscription_Unsubscribe(s.replies);
  if (s.connection) natsConnection_Close(s.connection);
  // Closing does not wait for the callbacks already queued on the client's
  // threads; they read the state, so it lives until they are done.
  bool done = true;
  if (s.connection) {
    std::unique_lock lock(s.doneMutex);
    done = s.doneWake.wait_for(lock, std::chrono::seconds(5), [&s] {
      return s.connectionClosed && (!s.subscription || s.subscriptionDone) &&
             (!s.replies || s.repliesDone);
    });
  }
  if (!done) {
    // A callback still runs: leaking the client's objects is safer than
    // freeing what it reads.
    (void)state_.release();
    return;
  }
  if (s.subscription) natsSubscription_Destroy(s.subscription);
  if (s.replies) natsSubscription_Destroy(s.replies);
  for (kvStore*& store : s.stores) {
    if (store) kvStore_Destroy(store);
  }
  if (s.jetStream) jsCtx_Destroy(s.jetStream);
  if (s.connection) natsConnection_Destroy(s.connection);
  if (s.options) natsOptions_Destroy(s.options);
}

void NatsLink::Queue(std::function<void(State&)> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void NatsLink::QueueMessage(std::function<void(State&)> job) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void NatsLink::Put(Table table, std::string key, std::string value,
                   std::function<void(bool)> done) {
  Queue([table, key = std::move(key), value = std::move(value), done = std::move(done)](State& s) {
    kvStore* store = s.LiveStore(table);
    bool ok = store && kvStore_Put(nullptr, store, key.c_str(), value.data(),
                                   static_cast<int>(value.size())) == NATS_OK;
    if (done) done(ok);
  });
}

void NatsLink::Delete(Table table, std::string key, std::function<void(bool)> done) {
  Queue([table, key = std::move(key), done = std::move(done)](State& s) {
    // Not while the connection is down: the client would keep the delete
    // and send it when it is back, when the row may be another node's.
    kvStore* store = s.LiveStore(table);
    const bool ok = store && kvStore_Delete(store, key.c_str()) == NATS_OK;
    if (done) done(ok);
  });
}

void NatsLink::DeleteIf(Table table, std::string key, std::string value,
                        std::function<void(bool)> done) {
  Queue([table, key = std::move(key), value = std::move(value), done = std::move(done)](State& s) {
    std::optional<RevisedRow> row = GetRow(s, table, key);
    const bool removed = row && row->value == value && DeleteAt(s, table, key, row->revision);
    if (done) done(removed);
  });
}

void NatsLink::Create(Table table, std::string key, std::string value,
                      std::function<void(CreateResult)> done) {
  Queue([table, key = std::move(key), value = std::move(value), done = std::move(done)](State& s) {
    kvStore* store = s.LiveStore(table);
    if (!store) return done(CreateResult::NotSent);
    const natsStatus created = kvStore_Create(nullptr, store, key.c_str(), value.data(),
                                              static_cast<int>(value.size()));
    if (created == NATS_OK) return done(CreateResult::Created);
    // A create with no answer tells nothing of the key, and a read would
    // wait as long again on a server gone silent (the retry reads its row).
    if (created == NATS_TIMEOUT || !s.connected) return done(CreateResult::Failed);
    // A refused create is a key that exists only if the row can be read.
    kvEntry* entry = nullptr;
    natsStatus found = kvStore_Get(&entry, store, key.c_str());
    if (entry) kvEntry_Destroy(entry);
    done(found == NATS_OK ? CreateResult::Exists : CreateResult::Failed);
  });
}

void NatsLink::Read(Table table, std::string key,
                    std::function<void(std::optional<std::string>)> done) {
  Queue([table, key = std::move(key), done = std::move(done)](State& s) {
    std::optional<RevisedRow> row = GetRow(s, table, key);
    done(row ? std::optional<std::string>(std::move(row->value)) : std::nullopt);
  });
}

void NatsLink::ReadRevised(Table table, std::string key,
                           std::function<void(std::optional<RevisedRow>)> done) {
  Queue([table, key = std::move(key), done = std::move(done)](State& s) {
    done(GetRow(s, table, key));
  });
}

void NatsLink::DeleteAtRevision(Table table, std::string key, uint64_t revision,
                                std::function<void(bool)> done) {
  Queue([table, key = std::move(key), revision, done = std::move(done)](State& s) {
    const bool removed = DeleteAt(s, table, key, revision);
    if (done) done(removed);
  });
}

void NatsLink::Publish(std::string subject, std::string data) {
  QueueMessage([subject = std::move(subject), data = std::move(data)](State& s) {
    if (s.connection) {
      natsConnection_Publish(s.connection, subject.c_str(), data.data(),
                             static_cast<int>(data.size()));
    }
  });
}

void NatsLink::Request(std::string subject, std::string data, int timeoutMs,
                       std::function<void(RequestOutcome, std::string)> done) {
  const uint64_t id =
      state_->AddRequest(Clock::now() + std::chrono::milliseconds(timeoutMs), done);
  if (id == 0) return done(RequestOutcome::Stopped, "");
  QueueMessage([id, subject = std::move(subject), data = std::move(data)](State& s) {
    s.Send(id, subject, data);
  });
  // The message thread's wait ends at the earliest deadline: it learns of
  // this one from the queue.
}

namespace {

void OnDisconnected(natsConnection*, void* closure) {
  auto* s = static_cast<NatsLink::State*>(closure);
  s->connected = false;
  if (!s->closing) s->events->reachable(false);
}

void OnClosed(natsConnection*, void* closure) {
  static_cast<NatsLink::State*>(closure)->MarkDone(&NatsLink::State::connectionClosed);
}

void OnSubscriptionDone(void* closure) {
  static_cast<NatsLink::State*>(closure)->MarkDone(&NatsLink::State::subscriptionDone);
}

void OnRepliesDone(void* closure) {
  static_cast<NatsLink::State*>(closure)->MarkDone(&NatsLink::State::repliesDone);
}

void OnReconnected(natsConnection*, void* closure) {
  auto* s = static_cast<NatsLink::State*>(closure);
  // The watchers' consumers go on from their last row by themselves.
  s->connected = true;
  if (s->ready && !s->closing) s->events->reachable(true);
}

void OnFirstConnected(natsConnection*, void* closure) {
  static_cast<NatsLink::State*>(closure)->connected = true;
}

void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  auto* s = static_cast<NatsLink::State*>(closure);
  const char* reply = natsMsg_GetReply(msg);
  if (!s->closing) s->events->message(natsMsg_GetSubject(msg),
                     std::string(natsMsg_GetData(msg), natsMsg_GetDataLength(msg)),
                     reply ? reply : "");
  natsMsg_Destroy(msg);
}

// The answer to one of this node's requests, on its reply subject; the
// server's "no responders" (nobody listens on the request's subject) answers
// it at once, as none.
void OnReply(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  auto* s = static_cast<NatsLink::State*>(closure);
  std::string_view subject = natsMsg_GetSubject(msg);
  uint64_t id = 0;
  if (subject.starts_with(s->replyPrefix)) {
    subject.remove_prefix(s->replyPrefix.size());
    std::from_chars(subject.data(), subject.data() + subject.size(), id);
  }
  if (id != 0) {
    if (natsMsg_IsNoResponders(msg)) {
      s->Answer(id, RequestOutcome::NotDelivered, "");
    } else {
      s->Answer(id, RequestOutcome::Answered,
                std::string(natsMsg_GetData(msg), natsMsg_GetDataLength(msg)));
    }
  }
  natsMsg_Destroy(msg);
}

void ReportFailure(NatsLink::State& s, const char* step, natsStatus status) {
  if (s.events->error) {
    s.events->error(std::string("NATS ") + step + " failed: " + natsStatus_GetText(status) + ".");
  }
}

// Opens the connection (which goes on trying in the background) and
// subscribes to the node's subject; false (with an error event) when the node
// cannot take part in the network.
bool Connect(NatsLink::State& s, const LinkSettings& settings) {
  std::vector<const char*> servers;
  for (const std::string& server : settings.servers) servers.push_back(server.c_str());
  // An empty list would make the client fall back to a server on localhost.
  if (servers.empty()) {
    if (s.events->error) s.events->error("The network setting names no NATS server.");
    return false;
  }
  natsStatus status = natsOptions_Create(&s.options);
  if (status != NATS_OK) {
    s.options = nullptr;
    ReportFailure(s, "options", status);
    return false;
  }
  status = natsOptions_SetServers(s.options, servers.data(), static_cast<int>(servers.size()));
  if (status != NATS_OK) {
    ReportFailure(s, "server list", status);
    return false;
  }
  natsOptions_SetName(s.options, settings.node.c_str());
  natsOptions_SetMaxReconnect(s.options, -1);
  natsOptions_SetReconnectWait(s.options, 250);
  natsOptions_SetTimeout(s.options, 2000);
  // A server that stops answering (a partition drops the packets, no FIN
  // comes) is given up after two unanswered pings, about 2 s, not the
  // client's default of minutes: until then the node would not know it is
  // cut off.
  natsOptions_SetPingInterval(s.options, 1000);
  natsOptions_SetMaxPingsOut(s.options, 2);
  // A message to a client on another node goes out at once: the client's
  // flusher would hold every publish for a millisecond to gather more.
  natsOptions_SetSendAsap(s.options, true);
  natsOptions_SetDisconnectedCB(s.options, OnDisconnected, &s);
  natsOptions_SetReconnectedCB(s.options, OnReconnected, &s);
  natsOptions_SetClosedCB(s.options, OnClosed, &s);
  natsOptions_SetRetryOnFailedConnect(s.options, true, OnFirstConnected, &s);
  status = natsConnection_Connect(&s.connection, s.options);
  if (status == NATS_OK) s.connected = true;
  if (status != NATS_OK && status != NATS_NOT_YET_CONNECTED) {
    s.connection = nullptr;
    ReportFailure(s, "connection", status);
    return false;
  }
  if (settings.node.empty()) return true;
  std::string subject = NatsLink::NodeSubject(settings.node);
  status = natsConnection_Subscribe(&s.subscription, s.connection, subject.c_str(), OnMessage, &s);
  if (status != NATS_OK) {
    // Without it the node never hears the rooms placed on it.
    s.subscription = nullptr;
    ReportFailure(s, "subscription", status);
    return false;
  }
  if (natsSubscription_SetOnCompleteCB(s.subscription, OnSubscriptionDone, &s) != NATS_OK) {
    OnSubscriptionDone(&s);
  }
  // One inbox for all of the node's requests' replies.
  natsInbox* inbox = nullptr;
  status = natsInbox_Create(&inbox);
  if (status == NATS_OK) {
    s.replyPrefix = std::string(inbox) + ".";
    natsInbox_Destroy(inbox);
    const std::string all = s.replyPrefix + "*";
    status = natsConnection_Subscribe(&s.replies, s.connection, all.c_str(), OnReply, &s);
  }
  if (status != NATS_OK) {
    // Without it every request would wait out its time-out.
    s.replies = nullptr;
    ReportFailure(s, "reply subscription", status);
    return false;
  }
  if (natsSubscription_SetOnCompleteCB(s.replies, OnRepliesDone, &s) != NATS_OK) {
    OnRepliesDone(&s);
  }
  return true;
}

// Opens (or makes) every bucket; false while the network cannot be reached.
bool OpenBuckets(NatsLink::State& s, const LinkSettings& settings) {
  if (!s.connected) return false;
  jsOptions options;
  jsOptions_Init(&options);
  options.Wait = 2000;  // a table write waits this long for its answer
  if (!s.jetStream && natsConnection_JetStream(&s.jetStream, s.connection, &options) != NATS_OK) {
    return false;
  }
  for (Table table : kTables) {
    kvStore*& store = s.stores[IndexOf(table)];
    if (store) continue;
    std::string bucket(BucketOf(table));
    if (js_KeyValue(&store, s.jetStream, bucket.c_str()) == NATS_OK) continue;
    store = nullptr;
    kvConfig config;
    kvConfig_Init(&config);
    config.Bucket = bucket.c_str();
    config.History = 1;
    config.Replicas = settings.replicas;
    if (js_CreateKeyValue(&store, s.jetStream, &config) != NATS_OK) {
      store = nullptr;
      // Another node may have made it at the same moment.
      if (js_KeyValue(&store, s.jetStream, bucket.c_str()) != NATS_OK) {
        store = nullptr;
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void NatsLink::RunJobs() {
  State& s = *state_;
  const bool connecting = Connect(s, settings_);
  std::chrono::steady_clock::time_point stopBy{};
  std::unique_lock lock(mutex_);
  connectDone_ = true;
  wake_.notify_all();
  while (!stopping_) {
    if (connecting && !s.ready) {
      lock.unlock();
      if (OpenBuckets(s, settings_)) {
        s.ready = true;
        if (s.connected) events_.reachable(true);
      }
      lock.lock();
      if (!s.ready) {
        wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; });
        continue;
      }
    }
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_ && (!s.connected || jobs_.empty())) break;
    // At the stop the jobs left (a stopping node's deletes) still run while
    // connected, for two seconds at most.
    if (stopping_ && stopBy == std::chrono::steady_clock::time_point{}) {
      stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    }
    while (!jobs_.empty() &&
           (!stopping_ || (s.connected && std::chrono::steady_clock::now() < stopBy))) {
      std::function<void(State&)> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job(s);
      lock.lock();
    }
  }
}

void NatsLink::RunMessages() {
  State& s = *state_;
  std::unique_lock lock(mutex_);
  // The connection is the job thread's to open.
  wake_.wait(lock, [this] { return stopping_ || connectDone_; });
  while (true) {
    lock.unlock();
    const Clock::time_point nextDeadline = s.AnswerOverdue(false);
    lock.lock();
    wake_.wait_until(lock, nextDeadline, [this] { return stopping_ || !messages_.empty(); });
    // Messages left at the stop are dropped: they are for nodes that hear
    // of this one's going from the tables (the requests among them are
    // answered by the stop).
    if (stopping_) break;
    if (messages_.empty()) continue;  // a deadline came
    std::function<void(State&)> job = std::move(messages_.front());
    messages_.pop_front();
    lock.unlock();
    job(s);
    lock.lock();
  }
}

void NatsLink::RunWatchers() {
  State& s = *state_;
  if (!settings_.watch) return;
  std::array<kvWatcher*, kTables.size()> watchers{};
  auto stopAll = [&] {
    for (kvWatcher*& w : watchers) {
      if (w) kvWatcher_Destroy(w);
      w = nullptr;
    }
  };
  auto stopping = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  // Every node's heartbeat comes at least once a second: a nodes watcher
  // silent for 1.5 s has lost its consumer (its NATS server went), and all
  // watchers start again.
  auto heardNodes = std::chrono::steady_clock::now();
  while (!stopping()) {
    if (watchers[IndexOf(Table::Nodes)] &&
        std::chrono::steady_clock::now() - heardNodes > std::chrono::milliseconds(1500)) {
      stopAll();
    }
    // Nothing comes while the connection is down, and opening a watcher
    // would wait for its time-out.
    if (!s.ready || !s.connected) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      heardNodes = std::chrono::steady_clock::now();
      continue;
    }
    bool idle = true;
    for (Table table : kTables) {
      kvWatcher*& w = watchers[IndexOf(table)];
      if (!w) {
        if (kvStore_WatchAll(&w, s.stores[IndexOf(table)], nullptr) != NATS_OK) {
          w = nullptr;
          continue;
        }
        events_.tableReset(table);
        heardNodes = std::chrono::steady_clock::now();
      }
      // A short wait for the first row, then whatever is there at once.
      for (int64_t wait = 10;; wait = 1) {
        kvEntry* entry = nullptr;
        natsStatus status = kvWatcher_Next(&entry, w, wait);
        if (status == NATS_TIMEOUT) break;
        if (status != NATS_OK) {
          kvWatcher_Destroy(w);
          w = nullptr;
          break;
        }
        idle = false;
        if (!entry) {
          events_.tableCaughtUp(table);
          continue;
        }
        if (table == Table::Nodes) heardNodes = std::chrono::steady_clock::now();
        kvOperation op = kvEntry_Operation(entry);
        std::string value(static_cast<const char*>(kvEntry_Value(entry)),
                          kvEntry_ValueLen(entry));
        events_.row(table, kvEntry_Key(entry), std::move(value), op != kvOp_Put);
        kvEntry_Destroy(entry);
      }
    }
    if (idle && watchers[0] == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  stopAll();
}

}  // namespace tarvelon::cluster
