// The link's requests between two nodes over one NATS server: each is
// answered once, by its reply, its time-out or the link's stop, and a node
// answers other nodes while its own request waits.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cluster/nats_link.h"
#include "cluster/shared_tables.h"
#include "tests/cluster/nats_cluster.h"

namespace tarvelon::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a node's requests got, in order, and when.
struct Answers {
  struct Answer {
    std::string id;
    cluster::RequestOutcome outcome;
    std::string reply;
    Clock::time_point at;
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Answer> got;

  std::function<void(cluster::RequestOutcome, std::string)> For(std::string id) {
    return [this, id = std::move(id)](cluster::RequestOutcome outcome, std::string reply) {
      std::lock_guard lock(mutex);
      got.push_back({id, outcome, std::move(reply), Clock::now()});
      wake.notify_all();
    };
  }
  bool WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, timeout, [&] { return got.size() >= count; });
  }
  std::vector<Answer> Got() {
    std::lock_guard lock(mutex);
    return got;
  }
  std::map<std::string, Answer> ById() {
    std::map<std::string, Answer> byId;
    for (Answer& answer : Got()) byId.emplace(answer.id, std::move(answer));
    return byId;
  }
};

// A node's link. It answers "ask" at once with its name, keeps the reply
// subject of "hold" unanswered (for the test to answer late), and ignores
// the rest.
class Node {
 public:
  Node(const NatsCluster& nats, std::string name) : name_(std::move(name)) {
    cluster::LinkSettings settings;
    settings.servers = {nats.Urls()};
    settings.node = name_;
    settings.watch = false;
    cluster::LinkEvents events;
    events.reachable = [this](bool up) {
      std::lock_guard lock(mutex_);
      reachable_ = up;
      wake_.notify_all();
    };
    events.tableReset = [](cluster::Table) {};
    events.tableCaughtUp = [](cluster::Table) {};
    events.row = [](cluster::Table, std::string, std::string, bool) {};
    events.message = [this](std::string, std::string data, std::string reply) {
      if (data == "ask") return link->Publish(reply, "answer of " + name_);
      if (data != "hold") return;
      std::lock_guard lock(mutex_);
      held_.push_back(reply);
      wake_.notify_all();
    };
    link = std::make_unique<cluster::NatsLink>(settings, events);
  }
  bool WaitReachable() {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, 20s, [&] { return reachable_; });
  }
  // The reply subjects of the "hold" requests once `count` have come.
  std::vector<std::string> Held(size_t count) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, 5s, [&] { return held_.size() >= count; });
    return held_;
  }
  std::string Subject() const { return cluster::NatsLink::NodeSubject(name_); }

  std::unique_ptr<cluster::NatsLink> link;

 private:
  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool reachable_ = false;
  std::vector<std::string> held_;
};

struct TwoNodes {
  NatsCluster nats{1};
  Node a{nats, "a"};
  Node b{nats, "b"};
  TwoNodes() {
    EXPECT_TRUE(a.WaitReachable());
    EXPECT_TRUE(b.WaitReachable());
  }
};

using Outcome = cluster::RequestOutcome;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The fault: the message thread waited in the client's blocking request, so
// a's answer to b waited behind a's own request, and b's request (shorter)
// timed out; two nodes asking each other at once could both time out.
TEST(NatsLink, ANodeAnswersOtherNodesWhileItsOwnRequestWaits) {
  TwoNodes net;
  Answers answers;
  const Clock::time_point start = Clock::now();
  net.a.link->Request(net.b.Subject(), "hold", 2000, answers.For("a holds b"));
  ASSERT_EQ(net.b.Held(1).size(), 1u);
  net.b.link->Request(net.a.Subject(), "ask", 1000, answers.For("b asks a"));
  net.a.link->Request(net.b.Subject(), "ask", 1000, answers.For("a asks b"));
  ASSERT_TRUE(answers.WaitFor(3, 5s));
  std::map<std::string, Answers::Answer> byId = answers.ById();
  ASSERT_EQ(byId.size(), 3u);
  // Both asks answered while a's first request still waits.
  for (const auto& [id, reply] : {std::pair{"b asks a", "answer of a"},
                                  std::pair{"a asks b", "answer of b"}}) {
    EXPECT_EQ(byId.at(id).outcome, Outcome::Answered) << id;
    EXPECT_EQ(byId.at(id).reply, reply);
    EXPECT_LT(Seconds(byId.at(id).at - start), 1.0) << id;
  }
  EXPECT_EQ(byId.at("a holds b").outcome, Outcome::TimedOut);
  EXPECT_GE(Seconds(byId.at("a holds b").at - start), 1.9);
}

// Each request is answered exactly once: by its first reply (a second is
// dropped), by its time-out (a reply after it is dropped), or at once when
// no node listens on the subject (not delivered, unlike a time-out, after
// which the other node may have it).
TEST(NatsLink, ARequestIsAnsweredOnceByItsReplyOrItsTimeOut) {
  TwoNodes net;
  Answers answers;
  const Clock::time_point start = Clock::now();
  net.a.link->Request(net.b.Subject(), "hold", 1000, answers.For("answered"));
  net.a.link->Request(net.b.Subject(), "hold", 1000, answers.For("timed out"));
  net.a.link->Request(cluster::NatsLink::NodeSubject("nobody"), "ask", 1000,
                      answers.For("nobody listens"));
  std::vector<std::string> held = net.b.Held(2);
  ASSERT_EQ(held.size(), 2u);
  net.b.link->Publish(held[0], "first");
  net.b.link->Publish(held[0], "second");
  ASSERT_TRUE(answers.WaitFor(3, 5s));
  net.b.link->Publish(held[1], "too late");  // after its time-out
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(answers.Got().size(), 3u);
  std::map<std::string, Answers::Answer> byId = answers.ById();
  EXPECT_EQ(byId.at("answered").outcome, Outcome::Answered);
  EXPECT_EQ(byId.at("answered").reply, "first");
  EXPECT_EQ(byId.at("nobody listens").outcome, Outcome::NotDelivered);
  EXPECT_LT(Seconds(byId.at("nobody listens").at - start), 0.5);
  EXPECT_EQ(byId.at("timed out").outcome, Outcome::TimedOut);
  EXPECT_GE(Seconds(byId.at("timed out").at - start), 0.9);
  EXPECT_LT(Seconds(byId.at("timed out").at - start), 2.0);
}

// A link stopped with requests waiting answers each of them (none) before
// its stop returns, without waiting out their time-outs; a reply that comes
// after finds nobody, and a request made after the stop is answered at once.
TEST(NatsLink, AStopAnswersTheRequestsStillWaiting) {
  TwoNodes net;
  auto answers = std::make_shared<Answers>();
  for (int i = 0; i < 3; ++i) {
    net.a.link->Request(net.b.Subject(), "hold", 30000, answers->For("held"));
  }
  std::vector<std::string> held = net.b.Held(3);
  ASSERT_EQ(held.size(), 3u);
  // One more, still in the queue or just sent when the stop comes.
  net.a.link->Request(net.b.Subject(), "hold", 30000, answers->For("queued"));
  const Clock::time_point start = Clock::now();
  net.a.link->StopThreads();
  EXPECT_EQ(answers->Got().size(), 4u);
  net.a.link->Request(net.b.Subject(), "ask", 30000, answers->For("after the stop"));
  EXPECT_EQ(answers->Got().size(), 5u);
  // Replies after the stop, while a's connection is still open.
  for (const std::string& reply : held) net.b.link->Publish(reply, "late");
  std::this_thread::sleep_for(300ms);
  net.a.link.reset();
  EXPECT_LT(Seconds(Clock::now() - start), 5.0);
  std::vector<Answers::Answer> got = answers->Got();
  ASSERT_EQ(got.size(), 5u);
  for (const Answers::Answer& answer : got) {
    EXPECT_EQ(answer.outcome, Outcome::Stopped) << answer.id;
  }
}

// A request whose time came while it was still queued is never sent: its
// asker was told it failed, so the other node must not act on it.
TEST(NatsLink, ARequestThatTimedOutInTheQueueIsNotSent) {
  TwoNodes net;
  Answers answers;
  for (int i = 0; i < 20; ++i) {
    net.a.link->Request(net.b.Subject(), "hold", 0, answers.For("late " + std::to_string(i)));
  }
  net.a.link->Request(net.b.Subject(), "hold", 2000, answers.For("in time"));
  ASSERT_EQ(net.b.Held(1).size(), 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(net.b.Held(1).size(), 1u);  // only the one in time came
  ASSERT_TRUE(answers.WaitFor(21, 5s));
  for (const auto& [id, answer] : answers.ById()) {
    EXPECT_EQ(answer.outcome, id == "in time" ? Outcome::TimedOut : Outcome::NotDelivered) << id;
  }
}

// A conditional removal takes the row only while it holds the value given;
// once removed, the key counts as holding none.
TEST(NatsLink, ARowIsRemovedOnlyWhileItHoldsTheValueGiven) {
  TwoNodes net;
  cluster::NatsLink& link = *net.a.link;
  const cluster::Table table = cluster::Table::Rooms;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::string> steps;
  auto note = [&](std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
    wake.notify_all();
  };
  link.Put(table, "row", "first", [&](bool ok) { note(ok ? "put" : "put failed"); });
  link.DeleteIf(table, "row", "other", [&](bool removed) { note(removed ? "removed" : "kept"); });
  link.Read(table, "row", [&](std::optional<std::string> v) { note(v.value_or("none")); });
  link.DeleteIf(table, "row", "first", [&](bool removed) { note(removed ? "removed" : "kept"); });
  link.Read(table, "row", [&](std::optional<std::string> v) { note(v.value_or("none")); });
  link.DeleteIf(table, "row", "first", [&](bool removed) { note(removed ? "removed" : "kept"); });
  link.Create(table, "row", "again", [&](cluster::CreateResult r) {
    note(r == cluster::CreateResult::Created ? "created" : "not created");
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(wake.wait_for(lock, 10s, [&] { return steps.size() >= 7; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"put", "kept", "first", "removed", "none", "kept",
                                             "created"}));
}

// A delete at a revision takes only the row read: one written over since
// (another node took the name between the read and the delete) stays.
TEST(NatsLink, ADeleteAtARevisionLeavesARowWrittenSince) {
  NatsCluster nats{1};
  Node node{nats, "a"};
  ASSERT_TRUE(node.WaitReachable());
  cluster::NatsLink& link = *node.link;
  const cluster::Table table = cluster::Table::Rooms;
  const std::string key = cluster::NameKey("#taken");
  auto put = [&](const std::string& value) {
    std::promise<bool> done;
    link.Put(table, key, value, [&](bool ok) { done.set_value(ok); });
    return done.get_future().get();
  };
  auto read = [&] {
    std::promise<std::optional<cluster::NatsLink::RevisedRow>> done;
    link.ReadRevised(table, key, [&](std::optional<cluster::NatsLink::RevisedRow> row) {
      done.set_value(std::move(row));
    });
    return done.get_future().get();
  };
  auto remove = [&](uint64_t revision) {
    std::promise<bool> done;
    link.DeleteAtRevision(table, key, revision, [&](bool ok) { done.set_value(ok); });
    return done.get_future().get();
  };
  // The buckets are made as the link comes up: a first write may fail.
  bool written = false;
  for (int i = 0; i < 20 && !written; ++i) {
    written = put("first");
    if (!written) std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(written);
  const std::optional<cluster::NatsLink::RevisedRow> first = read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, "first");
  ASSERT_TRUE(put("second"));
  EXPECT_FALSE(remove(first->revision)) << "the row written since was removed";
  const std::optional<cluster::NatsLink::RevisedRow> second = read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value, "second");
  EXPECT_TRUE(remove(second->revision));
  EXPECT_FALSE(read()) << "the row read is still there";
  // A removed row counts as none: the name can be taken again.
  std::promise<cluster::CreateResult> created;
  link.Create(table, key, "third", [&](cluster::CreateResult r) { created.set_value(r); });
  EXPECT_EQ(created.get_future().get(), cluster::CreateResult::Created);
}

}  // namespace
}  // namespace tarvelon::testing
