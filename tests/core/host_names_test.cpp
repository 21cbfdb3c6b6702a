#include <gtest/gtest.h>

#include "core/host_names.h"

#include "core/asio.h"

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

}  // namespace
}  // namespace tarvelon
