#pragma once

// A recorded engine with directory slots driven line by line.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "tests/support/test_support.h"

namespace tarvelon::testing {

class DirFixture {
 public:
  explicit DirFixture(std::function<void(ServerOptions&)> tweak = {})
      : rec_(std::make_unique<RecordedEngine>(std::move(tweak))) {}

  Server& server() { return rec_->server(); }
  RecordingTransport& transport() { return rec_->transport; }
  RecordedEngine& rec() { return *rec_; }
  ClientRecord& client(int slot = 1) { return server().st.DirClients[slot]; }

  void Connect(int slot = 1) { rec_->ConnectDir(slot); }
  // Handles one line and returns what was sent to the slot for it.
  std::string Line(const std::string& line, int slot = 1) {
    rec_->engine->directory().HandleDirectoryLine(line, slot);
    return transport().Take(Side::Directory, slot);
  }
  std::string DebugLog() {
    server().logs().FlushDebug();
    return rec_->dir.Read("debug.log");
  }
  std::string AlertLog() { return rec_->dir.Read("alerts.log"); }

 private:
  std::unique_ptr<RecordedEngine> rec_;
};

// The masked identity of a client from 127.0.0.1.
inline std::string LoopbackIdent() { return MaskIP("127.0.0.1") + "@GateKeeper"; }

// Splits sent text after every LF, keeping the line ends.
inline std::vector<std::string> SplitKeepingEnds(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace tarvelon::testing
