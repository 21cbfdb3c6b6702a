#pragma once

// A chat server on a recording transport, driven line by line, with the debug
// log captured in memory.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/logs.h"
#include "core/server.h"
#include "core/text.h"
#include "tests/support/test_support.h"

namespace tarvelon::testing {

class DebugCapture : public DebugWriter {
 public:
  explicit DebugCapture(std::vector<std::string>* lines) : lines_(lines) {}
  void Write(std::string_view framed) override {
    std::string line(framed);
    size_t close = line.find("] ");
    if (close != std::string::npos) line.erase(0, close + 2);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines_->push_back(line);
  }

 private:
  std::vector<std::string>* lines_;
};

class ChatFixture : public ::testing::Test {
 protected:
  ChatFixture() { Restart(); }

  // A fresh engine with changed settings.
  void Restart(std::function<void(ServerOptions&)> tweak = {}) {
    rec_ = std::make_unique<RecordedEngine>(std::move(tweak));
    debug.clear();
    server().logs().SetDebugWriter(std::make_unique<DebugCapture>(&debug));
  }

  Server& server() { return rec_->server(); }
  RecordedEngine& rec() { return *rec_; }
  ClientRecord& client(int slot) { return server().st.ChatClients[slot]; }
  RecordingTransport& transport() { return rec_->transport; }

  void WriteMotd(const std::string& text) { rec_->dir.Write("motd.txt", text); }
  void Connect(int slot) { rec_->ConnectChat(slot); }
  void Line(int slot, const std::string& text) { rec_->engine->chat().HandleChatLine(text, slot); }
  std::string Take(int slot) { return transport().Take(Side::Chat, slot); }
  void TakeAll() {
    for (int slot = 1; slot <= 64; ++slot) Take(slot);
    debug.clear();
  }
  bool Closed(int slot) { return transport().WasClosed(Side::Chat, slot); }

  // An MSN chat control of the given dialect ("IRC5", "IRC7", "IRC8").
  void RegisterMsn(int slot, const std::string& nick, const std::string& dialect) {
    Connect(slot);
    Line(slot, "IRCVERS " + dialect + " MSN-OCX!9.02.0310.2401");
    Line(slot, "AUTH GateKeeper I :GKSSP");
    Line(slot, "AUTH GateKeeper S :GKSSP");
    Line(slot, "NICK " + nick);
    Take(slot);
  }
  // A plain IRC client: NICK, USER, PONG.
  void RegisterIrc(int slot, const std::string& nick) {
    Connect(slot);
    Line(slot, "NICK " + nick);
    Line(slot, "USER " + nick + " host server :Real Name");
    Line(slot, "PONG :1");
    Take(slot);
  }
  // A client that never named a dialect (-1) but has a nickname.
  void RegisterUnknown(int slot, const std::string& nick) {
    Connect(slot);
    Line(slot, "NICK " + nick);
    Take(slot);
  }

  // A room as creation leaves it, named through the server so that its
  // index and the room count know it.
  int AddRoom(const std::string& name, const std::string& modes = "nt") {
    int index = server().FindFreeRoom();
    server().NameRoom(index, name);
    RoomRecord& r = server().st.Rooms[index];
    r.Modes = modes;
    r.OID = static_cast<int16_t>(index);
    return index;
  }
  RoomRecord& room(int index) { return server().st.Rooms[index]; }

  bool DebugHas(const std::string& line) const {
    for (const auto& l : debug) {
      if (l == line) return true;
    }
    return false;
  }
  // The debug lines that start with `prefix`, in order.
  std::vector<std::string> DebugStarting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : debug) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

  std::vector<std::string> debug;

 private:
  std::unique_ptr<RecordedEngine> rec_;
};

}  // namespace tarvelon::testing
