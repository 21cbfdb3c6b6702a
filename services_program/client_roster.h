#pragma once

// The chat clients Services knows of: told by CONNECT C and DISCONNECT C,
// renamed by the grants and forced nickname changes Services itself makes.
// Operator rights belong to a client's connection: they end with its slot.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace services {

struct ChatClient {
  int slot = 0;  // 0: granted before Services heard of the slot
  std::string nickname;
  std::string ident;
  std::string address;
  std::optional<int> operatorLevel;  // set once Services granted operator rights
};

class ClientRoster {
 public:
  // CONNECT C: a new client, or a registered client that took a new nickname.
  void Connected(int slot, const std::string& nickname, const std::string& ident,
                 const std::string& address);
  void Disconnected(int slot, const std::string& nickname);
  void Clear() { clients_.clear(); }

  ChatClient* FindByNick(std::string_view nickname);
  // The sender of a forwarded line, by nickname and ident.
  const ChatClient* FindSender(std::string_view nickname, std::string_view ident);
  bool NickInUse(std::string_view nickname) { return FindByNick(nickname) != nullptr; }

  // A staff nickname for `nickname` that no known client holds.
  std::string FreeStaffNick(std::string_view nickname);

  void Granted(const std::string& nickname, const std::string& staffNick, int level);

 private:
  std::vector<ChatClient> clients_;
};

}  // namespace services
