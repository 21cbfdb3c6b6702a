#include <gtest/gtest.h>

#include "net/host_names.h"

#include "core/asio.h"
#include <future>
#include <set>

namespace tarvelon {
namespace {

TEST(HostNames, AnswersOnTheEngineThreadFromTheHostsFile) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::string> answers;
  {
    HostNames names(io);
    names.Lookup("127.0.0.1", [&](std::string name) {
      answers.push_back(name);
      work.reset();
    });
    io.run_for(std::chrono::seconds(10));
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].empty());  // "localhost" from /etc/hosts
}

TEST(HostNames, AnEngineThatGoesFirstIsNeverCalledBack) {
  bool called = false;
  {
    asio::io_context io;
    HostNames names(io);
    names.Lookup("not an address", [&](std::string) { called = true; });
  }
  EXPECT_FALSE(called);
}

// A resolver that hangs on the first address: the lookups behind it fill the
// queue, and the one that finds it full is dropped and never answered.
TEST(HostNames, ALookupThatFindsTheQueueFullIsDropped) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool first = true;
  auto resolve = [&](const std::string& address) {
    if (first) {
      first = false;
      entered.set_value();
      released.wait();
    }
    return "host-" + address;
  };
  std::set<std::string> answers;
  auto record = [&](std::string name) {
    answers.insert(name);
    if (answers.size() == 3) work.reset();
  };
  HostNames names(io, 2, resolve);
  ASSERT_TRUE(names.Lookup("10.0.0.1", record));
  entered.get_future().wait();  // the worker holds the first, the queue is empty
  EXPECT_TRUE(names.Lookup("10.0.0.2", record));
  EXPECT_TRUE(names.Lookup("10.0.0.3", record));
  EXPECT_FALSE(names.Lookup("10.0.0.4", record));
  release.set_value();
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(answers, (std::set<std::string>{"host-10.0.0.1", "host-10.0.0.2", "host-10.0.0.3"}));
  // Once the worker has caught up there is room again.
  auto moreWork = asio::make_work_guard(io);
  std::string late;
  ASSERT_TRUE(names.Lookup("10.0.0.5", [&](std::string name) {
    late = name;
    moreWork.reset();
  }));
  io.restart();
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(late, "host-10.0.0.5");
}

}  // namespace
}  // namespace tarvelon
