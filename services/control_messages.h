#pragma once

#include <cstdint>
#include <deque>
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

  // An OPER handed to Services for the connection `id`, then named
  // `nickname`: the OPEROK naming that nickname is its answer.
  void ExpectGrant(ConnectionId id, std::string nickname);
  // A new Services program answers none of the old one's requests.
  void ForgetGrants() { pendingGrants_.clear(); }
  // Requests that wait for their answer at most (the oldest go first).
  static constexpr size_t kMaxPendingGrants = 64;

 private:
  // The slot an OPEROK for `nickname` goes to: nullopt when no request named
  // that nickname (the grant is matched by nickname, as Services sends it),
  // 0 when it is dropped: the asking connection has gone, or connections
  // that are not the same asked under that nickname, so which one Services
  // answers is unknown.
  std::optional<int> AskingSlot(Side side, std::string_view nickname);

  void GrantDirectory(const std::vector<std::string_view>& fields);
  void GrantChat(const std::vector<std::string_view>& fields);
  // The grant's lines once the nickname is settled: `newNick` the one to
  // give, "" to keep the present one.
  void FinishChatGrant(int slot, const std::string& newNick);
  void Broadcast(const std::string& message);

  Server& server_;
  std::function<void()> fatalError_;
  std::mt19937 random_;
  struct PendingGrant {
    ConnectionId id;
    std::string nickname;
  };
  std::deque<PendingGrant> pendingGrants_;
};

}  // namespace tarvelon
