/*
 * Writes lines through a Logs built on a fresh temporary folder and reads the two files back to
 * see what reached them. The tests cover the framing of a line, files that vanish or refuse writes
 * between calls, and the hand-over of an alert to an observer. Where only the files matter, the
 * observer is null.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "core/logs.h"
#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using testing::TempDir;

TEST(Logs, LinesAreFramedWithTheTimeAndEndInCrLf) {
  TempDir dir;
  Logs logs(dir.path(), nullptr);
  logs.LogAlert("Client connecting from 127.0.0.1:5 [Chat Server]");
  logs.LogDebug("two\r\nlines");
  std::regex alert(R"(^\[[^\]]+\] Client connecting from 127\.0\.0\.1:5 \[Chat Server\]\r\n$)");
  EXPECT_TRUE(std::regex_match(dir.Read("alerts.log"), alert)) << dir.Read("alerts.log");
  std::regex debug(R"(^\[[^\]]+\] two\r\nlines\r\n$)");
  EXPECT_TRUE(std::regex_match(dir.Read("debug.log"), debug));
}

TEST(Logs, ADeletedOrRenamedFileIsCreatedAgainByTheNextLine) {
  TempDir dir;
  Logs logs(dir.path(), nullptr);
  logs.LogAlert("first");
  ASSERT_EQ(::unlink(dir.File("alerts.log").c_str()), 0);
  logs.LogAlert("second");
  std::string after = dir.Read("alerts.log");
  EXPECT_EQ(after.find("first"), std::string::npos);
  EXPECT_NE(after.find("] second\r\n"), std::string::npos);

  logs.LogDebug("old");
  // A rename leaves an already open descriptor on the same file, so a writer that kept it would
  // put "new" into debug.log.1.
  ASSERT_EQ(::rename(dir.File("debug.log").c_str(), dir.File("debug.log.1").c_str()), 0);
  logs.LogDebug("new");
  EXPECT_NE(dir.Read("debug.log.1").find("old"), std::string::npos);
  EXPECT_EQ(dir.Read("debug.log.1").find("new"), std::string::npos);
  EXPECT_NE(dir.Read("debug.log").find("] new\r\n"), std::string::npos);
}

TEST(Logs, AnUnwritableFileDropsTheLineAndTheServerGoesOn) {
  TempDir dir;
  // Opening /dev/full succeeds on Linux and a write to it fails for lack of space, so the error
  // arises at the write.
  ASSERT_EQ(::symlink("/dev/full", dir.File("debug.log").c_str()), 0);
  Logs logs(dir.path(), nullptr);
  logs.LogDebug("lost");  // must not throw or stop
  logs.LogAlert("kept");
  EXPECT_NE(dir.Read("alerts.log").find("kept"), std::string::npos);
}

class AlertSpy : public EngineObserver {
 public:
  void OnAlert(const std::string& framed, const std::string& message, bool box) override {
    framedLines.push_back(framed);
    messages.push_back(message);
    boxes.push_back(box);
  }
  std::vector<std::string> framedLines, messages;
  std::vector<bool> boxes;
};

TEST(Logs, AlertsReachTheObserverAfterTheFile) {
  TempDir dir;
  AlertSpy spy;
  Logs logs(dir.path(), &spy);
  logs.LogAlert("We could not initialize the server.", true);
  ASSERT_EQ(spy.messages.size(), 1u);
  EXPECT_EQ(spy.messages[0], "We could not initialize the server.");
  EXPECT_TRUE(spy.boxes[0]);
  // The observer gets the framed line without its line ending, so CR LF is added before comparing.
  EXPECT_EQ(dir.Read("alerts.log"), spy.framedLines[0] + "\r\n");
}

}  // namespace
}  // namespace tarvelon
