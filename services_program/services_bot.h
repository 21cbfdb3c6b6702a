#pragma once

// What Services says: the answers to the control messages of the server and
// the commands that chat clients send to '-Services- over the data pipe.
// Pure message handling; the links are the session's business.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services_program/client_roster.h"
#include "services_program/oper_attempts.h"
#include "services_program/operator_accounts.h"

namespace services {

class ServicesBot {
 public:
  using Sender = std::function<void(std::string message)>;

  ServicesBot(OperatorAccounts accounts, Sender toControl, Sender toPipe,
              std::function<void()> shutdown, OperAttempts attempts = OperAttempts(OperLimits{}));

  const OperatorAccounts& accounts() const { return accounts_; }

  void HandleControlLine(const std::string& line);
  void HandlePipeLine(const std::string& line);
  // The links were lost: the server tells nothing of the clients it had.
  void Reset();

 private:
  // Where a reply goes: PRIVMSG to the nickname, or WHISPER in `room`.
  struct ReplyRoute {
    std::string nickname;
    std::optional<std::string> room;
  };
  struct Command;
  static const std::vector<Command>& Commands();

  void HandleOper(const std::vector<std::string_view>& fields);
  void HandleClientNotice(bool connected, const std::vector<std::string_view>& fields);
  void HandleNoSuchTarget(const std::vector<std::string_view>& fields);
  void Reply(const ReplyRoute& route, const std::string& text);

  void Help(const ReplyRoute& route, bool isOperator);
  void Broadcast(const ReplyRoute& route, const std::string& arguments);
  void Say(const ReplyRoute& route, const std::string& arguments);
  void ForceNick(const ReplyRoute& route, const std::string& arguments);

  OperatorAccounts accounts_;
  OperAttempts attempts_;
  Sender toControl_;
  Sender toPipe_;
  std::function<void()> shutdown_;
  ClientRoster roster_;
  // Recent SAY requests, so that the server's 401 for a room reaches whoever asked.
  std::deque<std::pair<std::string, ReplyRoute>> pendingSays_;
};

}  // namespace services
