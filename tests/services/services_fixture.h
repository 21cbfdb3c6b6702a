/*
 * Runs the Services link inside a recorded engine, without sockets to a Services program, so that
 * a test can feed it text and inspect the results at once. Control and Pipe play the part of
 * Services by calling the link's handlers directly. Chat and Dir first write clients straight into
 * the server's tables. What the link sends, logs and reports is then read back through Take,
 * TakeDir, Logged, Alerts and the observer's rows, and TakeAll discards output left from the
 * setup.
 */
#pragma once

// The Services link on a recording transport, with the debug log captured
// in memory and the observer's row events recorded.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/logs.h"
#include "core/observer.h"
#include "services/pipe_lines.h"
#include "services/services_link.h"
#include "tests/support/test_support.h"

namespace tarvelon::testing {

class DebugLines : public DebugWriter {
 public:
  // The vector is borrowed and must outlive the logs that own this writer.
  explicit DebugLines(std::vector<std::string>* lines) : lines_(lines) {}
  // Keeps the message: the "[time] " frame and the log's own CR LF removed.
  void Write(std::string_view framed) override {
    std::string line(framed);
    size_t close = line.find("] ");
    // "[time] abc\r\n" is kept as "abc". A line without "] " keeps its start.
    if (close != std::string::npos) line.erase(0, close + 2);
    if (line.ends_with("\r\n")) line.resize(line.size() - 2);
    lines_->push_back(line);
  }

 private:
  std::vector<std::string>* lines_;
};

class RowObserver : public EngineObserver {
 public:
  void OnClientRowSet(const ClientRow& row) override { rows[row.slot] = row; }
  void OnClientRowRemoved(int slot) override { rows.erase(slot); }
  std::map<int, ClientRow> rows;
};

class ServicesFixture : public ::testing::Test {
 protected:
  ServicesFixture() {
    server().logs().SetDebugWriter(std::make_unique<DebugLines>(&debug));
    server().SetObserver(&observer);
  }
  // Detaches the observer before any member is destroyed.
  ~ServicesFixture() override { server().SetObserver(nullptr); }

  Server& server() { return rec_.server(); }
  ServicesLink& link() { return rec_.engine->services(); }
  RecordingTransport& transport() { return rec_.transport; }
  RecordedEngine& rec() { return rec_; }
  std::string Alerts() const { return rec_.dir.Read("alerts.log"); }

  // A registered chat client, in `room` when given (the room is created).
  ClientRecord& Chat(int slot, const std::string& nick, const std::string& room = "") {
    rec_.ConnectChat(slot);
    ClientRecord& c = server().st.ChatClients[slot];
    server().SetChatNick(slot, nick);
    c.Ident = nick + "@GateKeeper";
    c.IRCVers = kIRC8;
    if (!room.empty()) {
      int index = server().FindRoom(room);
      // Index 0 means that no room has this name. A second client naming the same room joins the
      // existing one.
      if (index == 0) {
        index = server().FindFreeRoom();
        server().NameRoom(index, room);
        server().st.Rooms[index].OID = static_cast<int16_t>(index);
      }
      // No JOIN is processed here, so the member count has to be raised by hand.
      ++server().st.Rooms[index].Members;
      server().SetChatRoom(slot, room, static_cast<int16_t>(index));
    }
    return c;
  }
  ClientRecord& Dir(int slot, const std::string& nick) {
    rec_.ConnectDir(slot);
    ClientRecord& c = server().st.DirClients[slot];
    c.NickName = nick;
    c.Ident = nick + "@GateKeeper";
    return c;
  }

  void Control(const std::string& message) { link().HandleServicesMessage(message); }
  void Pipe(const std::string& read) {
    // Splits the text as one pipe read, so a test can pass several lines in one call.
    for (std::string& line : SplitPipeRead(read)) link().HandlePipeLine(std::move(line));
  }
  std::string Take(int slot) { return transport().Take(Side::Chat, slot); }
  std::string TakeDir(int slot) { return transport().Take(Side::Directory, slot); }
  void TakeAll() {
    for (int slot = 1; slot <= 64; ++slot) Take(slot), TakeDir(slot);
    debug.clear();
  }
  bool Logged(const std::string& needle) const {
    for (const std::string& line : debug) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> LoggedWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : debug) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }

  // Both are declared before rec_ and therefore destroyed after it, because the engine may still
  // log while it shuts down.
  std::vector<std::string> debug;
  RowObserver observer;

 private:
  RecordedEngine rec_;
};

}  // namespace tarvelon::testing
