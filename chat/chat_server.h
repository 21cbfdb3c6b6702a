#pragma once

#include <string>

#include "core/hooks.h"
#include "core/server.h"

namespace tarvelon {

// The chat interpreter (TCP 6668): HandleChatLine. The commands live in
// registration, rooms, messaging and info_commands; room and user delivery in
// delivery.h, the welcome blocks in welcome.h.
class ChatServer : public LineHandler {
 public:
  explicit ChatServer(Server& server);
  LineOutcome HandleLine(std::string line, int slot) override {
    return HandleChatLine(std::move(line), slot);
  }
  LineOutcome HandleChatLine(std::string line, int slot);
  int LineCost(std::string_view line) const override;

 private:
  Server& server_;
};

}  // namespace tarvelon
