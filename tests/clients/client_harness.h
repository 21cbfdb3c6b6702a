#pragma once

// What the real-client tests share: a child process with a deadline, the
// room on the directory, and an MSN client in the room that watches what a
// plain IRC client does and talks to it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace tarvelon::testing {

using namespace std::chrono_literals;

// True when `program` is an executable file or is found on PATH.
inline bool HaveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process whose standard output and error go to a file. It is
// killed (SIGKILL) when it outlives the test.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& args, const std::string& outputFile) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The engine's sockets stay with the engine: a child holding a listener
    // would keep its port taken after the engine has gone.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Sends `signal` and waits for the end; the exit code as Wait gives it.
  int Signal(int signal, std::chrono::milliseconds timeout = 10s) {
    if (pid_ <= 0 || done_) return -1;
    ::kill(pid_, signal);
    return Wait(timeout);
  }
  // The exit code; -1 when the process had to be killed at the deadline.
  int Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        done_ = true;
        return -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    done_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
};

// weechat-headless with its logs in `home`/logs and its FIFO at `home`/fifo,
// running `commands` (separated by ";") after that set-up.
class Weechat {
 public:
  static bool Installed() {
    return HaveProgram("weechat-headless") &&
           std::system("ls /usr/lib/*/weechat/plugins/fifo.so >/dev/null 2>&1") == 0;
  }
  Weechat(const TempDir& home, const std::string& commands)
      : home_(home),
        process_({"weechat-headless", "--dir", home.path(), "-r",
                  "/set logger.file.path " + home.File("logs") +
                      ";/set logger.file.flush_delay 0;/set fifo.file.path " + home.File("fifo") +
                      ";" + commands},
                 home.File("stdout.txt")) {}

  // Started, with its FIFO open.
  bool Ready() {
    return process_.started() &&
           WaitFor([&] { return std::filesystem::exists(home_.File("fifo")); }, 10s);
  }
  // A command, or a text to say, in a buffer ("irc.server.t", "irc.t.#room").
  bool Command(const std::string& buffer, const std::string& text) {
    int fd = ::open(home_.File("fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    std::string line = buffer + " *" + text + "\n";
    bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return whole;
  }
  // The log file of a buffer.
  std::string Log(const std::string& buffer) const {
    return home_.File("logs/" + buffer + ".weechatlog");
  }
  int Wait(std::chrono::milliseconds timeout) { return process_.Wait(timeout); }

 private:
  const TempDir& home_;
  ChildProcess process_;
};

// A named pipe a client script reads what its user types from. The test
// holds it open for reading and writing (which does not wait for the
// script), so a line typed before the script opened it is kept and the
// script never sees its end while the test runs.
class CommandPipe {
 public:
  explicit CommandPipe(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) == 0) fd_ = ::open(path_.c_str(), O_RDWR);
  }
  ~CommandPipe() {
    if (fd_ >= 0) ::close(fd_);
  }
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;

  const std::string& path() const { return path_; }
  bool Type(const std::string& text) {
    const std::string line = text + "\n";
    return fd_ >= 0 && ::write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Runs a command to its end (bounded); its exit code, -1 on timeout.
inline int RunCommand(const std::vector<std::string>& args, const std::string& outputFile,
                      std::chrono::milliseconds timeout = 20s) {
  ChildProcess child(args, outputFile);
  return child.Wait(timeout);
}

// Reads lines until one contains `needle`; that line, or "" when none came.
inline std::string LineWith(LineClient& client, const std::string& needle,
                            std::chrono::milliseconds timeout = 20s) {
  std::vector<std::string> lines = client.ReadUntil(needle, timeout);
  if (lines.empty() || lines.back().find(needle) == std::string::npos) return "";
  return lines.back();
}

// The engine with one public category, GN.
inline void AddGeneralCategory(LiveEngine& engine) {
  engine.Call([&] {
    CategoryRecord& category = engine.server().st.Categories[1];
    category.CatID = "GN";
    category.Name = "General";
    category.IsPublic = true;
  });
}

// A room made by an IRCX client with CREATE on the directory port.
inline bool CreateRoomOnDirectory(LiveEngine& engine, const std::string& name) {
  AddGeneralCategory(engine);
  LineClient directory(engine.dirPort());
  directory.Send("IRCVERS IRCX mIRC!6.1\r\nNICK maker\r\nCREATE " + name + " GN ownerkey\r\n");
  return !LineWith(directory, "has been created").empty();
}

// An IRC8 client in `room`: sees every line a plain client sends there.
inline bool JoinAsMsnWatcher(LineClient& client, const std::string& room,
                             const std::string& nick = "watcher") {
  client.Send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"
              "AUTH GateKeeper S :GKSSP\r\nNICK " + nick + "\r\n");
  if (LineWith(client, " 422 " + nick + " ").empty()) return false;
  client.Send("JOIN " + room + "\r\n");
  return !LineWith(client, " 366 " + nick + " ").empty();
}

// What a file (a client's log or screen) holds; "" when it is missing.
inline std::string FileText(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return text;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// Polls a file (a client's log) until it holds `needle`.
inline bool FileGets(const std::string& path, const std::string& needle,
                     std::chrono::milliseconds timeout = 20s) {
  return WaitFor([&] { return FileText(path).find(needle) != std::string::npos; }, timeout);
}

}  // namespace tarvelon::testing
