/*
 * Connects the directory to the server core: incoming lines reach HandleLine, which passes them to
 * HandleDirectoryLine, and the outcome returned says whether the slot was kept.
 */
#pragma once

#include "core/hooks.h"
#include "core/server.h"

namespace tarvelon {

// The directory interpreter (TCP 6667): HandleDirectoryLine.
class DirectoryServer : public LineHandler {
 public:
  explicit DirectoryServer(Server& server);
  LineOutcome HandleLine(std::string line, int slot) override {
    return HandleDirectoryLine(std::move(line), slot);
  }
  LineOutcome HandleDirectoryLine(std::string line, int slot);
  int LineCost(std::string_view line) const override;

 private:
  Server& server_;
};

}  // namespace tarvelon
