#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/server.h"

namespace tarvelon {

// Cuts what the control link hands on (whole lines, or a rest that waited
// too long) into messages: each ends after an LF, which it keeps with its
// CR; a rest without a line end is a message too.
std::vector<std::string> SplitControlRead(std::string_view read);

// A level as Services sends it, plus one, when it is a whole number and the
// sum fits in 16 bits (surrounding white space ignored).
std::optional<int32_t> ParseGrantedLevel(std::string_view field);

// The messages of the Services program on the control link: ERR, OPEROK
// and BROADCAST (HandleServicesMessage).
class ControlMessages {
 public:
  // `fatalError` closes both links after an ERR.
  ControlMessages(Server& server, std::function<void()> fatalError);

  // One message, its line end (if any) still on it.
  void HandleServicesMessage(const std::string& message);

 private:
  void GrantDirectory(const std::vector<std::string_view>& fields);
  void GrantChat(const std::vector<std::string_view>& fields);
  void Broadcast(const std::string& message);

  Server& server_;
  std::function<void()> fatalError_;
  std::mt19937 random_;
};

}  // namespace tarvelon
