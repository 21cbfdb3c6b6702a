#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/output_workers.h"

namespace tarvelon {
namespace {

using namespace std::chrono_literals;

// Both ends of a local stream; the writing end never blocks, as a client
// socket of the network does not.
struct SocketPair {
  SocketPair() {
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  }
  ~SocketPair() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int writer() const { return fds[0]; }
  void ShrinkWriteBuffer() {
    int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  void CloseReader() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  std::string ReadAll(size_t expected) {
    std::string got;
    char buffer[65536];
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.size() < expected && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return got;
  }
  int fds[2] = {-1, -1};
};

std::string Numbered(size_t bytes) {
  std::string text;
  for (size_t i = 0; text.size() < bytes; ++i) text += std::to_string(i) + ' ';
  text.resize(bytes);
  return text;
}

// The engine's side of one connection, as the network keeps it.
struct Writer {
  explicit Writer(int workers)
      : pool(io, workers, [this](OutputJob& job) { back.push_back(job.result); }) {}

  // Hands `queue` out; asks the job back before the worker can start when asked to.
  void HandOut(int fd, bool withEnd, bool askFirst) {
    end.Start();
    pool.Add(0, OutputJob{owner, fd, &queue, {}, nullptr, withEnd ? &end : nullptr});
    if (askFirst) {
      EXPECT_FALSE(end.AskBack());
    }
    pool.Dispatch();
  }
  // Waits until the job came back through the io_context or ended on its worker.
  bool Settled() {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      io.poll();
      io.restart();
      if (!back.empty() || end.Finished()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  asio::io_context io;
  OutputQueue queue;
  JobEnd end;
  std::shared_ptr<void> owner = std::make_shared<int>(0);
  std::vector<WriteResult> back;
  OutputWorkers pool;
};

TEST(OutputWorkers, AJobComesBackUnlessItWroteEverythingUnaskedWithAnEnd) {
  struct Case {
    const char* what;
    size_t bytes;
    bool withEnd;
    bool askFirst;
    bool smallBuffer;  // the reader reads nothing meanwhile
    bool readerGone;
    bool comesBack;
    WriteOutcome outcome;
  };
  const Case cases[] = {
      {"all written: ends on its worker", 3000, true, false, false, false, false,
       WriteOutcome::Written},
      {"all written, asked back first", 3000, true, true, false, false, true,
       WriteOutcome::Written},
      {"all written, no end (as other transports hand out)", 3000, false, false, false, false,
       true, WriteOutcome::Written},
      {"would block", 1 << 20, true, false, true, false, true, WriteOutcome::WouldBlock},
      {"failed: the reader has gone", 3000, true, false, false, true, true,
       WriteOutcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    if (c.smallBuffer) pair.ShrinkWriteBuffer();
    if (c.readerGone) pair.CloseReader();
    Writer writer(3);
    const std::string text = Numbered(c.bytes);
    writer.queue.texts.push_back(MakeText(text));
    writer.HandOut(pair.writer(), c.withEnd, c.askFirst);
    ASSERT_TRUE(writer.Settled());
    if (!c.comesBack) {
      // Ended there: nothing is posted for it later either.
      EXPECT_EQ(writer.end.written(), c.bytes);
      std::this_thread::sleep_for(20ms);
      writer.io.poll();
      EXPECT_TRUE(writer.back.empty());
    } else {
      ASSERT_EQ(writer.back.size(), 1u);
      EXPECT_EQ(writer.back[0].outcome, c.outcome);
      EXPECT_FALSE(writer.end.Finished());
      if (c.outcome == WriteOutcome::Written) {
        EXPECT_EQ(writer.back[0].bytes, c.bytes);
      }
    }
    if (c.outcome == WriteOutcome::Written) {
      EXPECT_EQ(pair.ReadAll(c.bytes), text);
    }
  }
}

// A job that would block comes back; the rest, handed out again (as the
// network does once the socket is writable), follows the bytes already
// written, text queued meanwhile behind it, until a job ends on its worker.
TEST(OutputWorkers, TheRestOfAJobThatWouldBlockFollowsInOrder) {
  SocketPair pair;
  pair.ShrinkWriteBuffer();
  Writer writer(3);
  const std::string first = Numbered(256 * 1024);
  const std::string second = "and then this line\r\n";
  writer.queue.texts.push_back(MakeText(first));
  writer.HandOut(pair.writer(), true, false);
  ASSERT_TRUE(writer.Settled());
  ASSERT_EQ(writer.back.size(), 1u);
  ASSERT_EQ(writer.back[0].outcome, WriteOutcome::WouldBlock);
  ASSERT_LT(writer.back[0].bytes, first.size());
  writer.queue.texts.push_back(MakeText(second));  // queued meanwhile, behind the rest

  std::string got;
  int blocked = 1;
  while (true) {
    writer.back.clear();
    got += pair.ReadAll(1);  // room for the next write
    writer.HandOut(pair.writer(), true, false);
    ASSERT_TRUE(writer.Settled());
    if (writer.back.empty()) break;  // ended on its worker: all written
    ASSERT_EQ(writer.back[0].outcome, WriteOutcome::WouldBlock);
    ASSERT_LT(++blocked, 100000);
  }
  got += pair.ReadAll(first.size() + second.size() - got.size());
  EXPECT_EQ(got, first + second);
}

// Each worker wakes for its own jobs only: passes that give work to all,
// to one, and to the others are each written whole, every job ending on its
// worker.
TEST(OutputWorkers, EveryWorkerWakesForItsJobsPassAfterPass) {
  asio::io_context io;
  int back = 0;
  OutputWorkers pool(io, 3, [&](OutputJob&) { ++back; });
  std::vector<SocketPair> pairs(8);
  std::vector<OutputQueue> queues(pairs.size());
  std::vector<JobEnd> ends(pairs.size());
  // Which connections (connection i goes to worker i % 3) get a job in a pass.
  const std::vector<std::function<bool(size_t)>> passes = {
      [](size_t) { return true; },
      [](size_t i) { return i % 3 == 1; },
      [](size_t i) { return i % 3 != 1; },
  };
  for (size_t pass = 0; pass < passes.size(); ++pass) {
    SCOPED_TRACE(pass);
    const std::string text = Numbered(100 + static_cast<int>(pass));
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (!passes[pass](i)) continue;
      queues[i].clear();
      queues[i].texts.push_back(MakeText(text));
      ends[i].Start();
      pool.Add(static_cast<unsigned>(i),
               OutputJob{nullptr, pairs[i].writer(), &queues[i], {}, nullptr, &ends[i]});
    }
    pool.Dispatch();
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (!passes[pass](i)) continue;
      EXPECT_EQ(pairs[i].ReadAll(text.size()), text) << i;
      for (int wait = 0; wait < 5000 && !ends[i].Finished(); ++wait) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_TRUE(ends[i].Finished()) << i;
      EXPECT_EQ(ends[i].written(), text.size());
    }
  }
  io.poll();
  EXPECT_EQ(back, 0);
}

}  // namespace
}  // namespace tarvelon
