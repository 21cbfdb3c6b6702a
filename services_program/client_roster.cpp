#include "services_program/client_roster.h"

#include <algorithm>

#include "services_program/wire_text.h"

namespace services {

namespace {

constexpr size_t kMaxClients = 65536;

// The server appends 1 to 1000 to a granted nickname that was taken.
bool IsSuffixedForm(std::string_view nickname, std::string_view base) {
  if (nickname.size() <= base.size() || nickname.size() > base.size() + 4) return false;
  if (!EqualsNoCase(nickname.substr(0, base.size()), base)) return false;
  std::string_view digits = nickname.substr(base.size());
  return digits[0] != '0' &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void ClientRoster::Connected(int slot, const std::string& nickname, const std::string& ident,
                             const std::string& address) {
  auto same = std::find_if(clients_.begin(), clients_.end(),
                           [slot](const ChatClient& c) { return c.slot == slot; });
  if (same != clients_.end()) {
    // The same connection changing its nickname keeps its rights; anything
    // else is a new client on a reused slot.
    bool sameConnection = same->ident == ident && same->address == address;
    same->nickname = nickname;
    if (!sameConnection) *same = ChatClient{slot, nickname, ident, address, std::nullopt};
    return;
  }
  if (clients_.size() >= kMaxClients) return;
  clients_.push_back(ChatClient{slot, nickname, ident, address, std::nullopt});
}

void ClientRoster::Disconnected(int slot, const std::string& nickname) {
  std::erase_if(clients_, [&](const ChatClient& c) {
    return c.slot == slot || (c.slot == 0 && EqualsNoCase(c.nickname, nickname));
  });
}

ChatClient* ClientRoster::FindByNick(std::string_view nickname) {
  for (ChatClient& c : clients_) {
    if (EqualsNoCase(c.nickname, nickname)) return &c;
  }
  return nullptr;
}

const ChatClient* ClientRoster::FindSender(std::string_view nickname, std::string_view ident) {
  for (ChatClient& c : clients_) {
    if (!EqualsNoCase(c.nickname, nickname)) continue;
    // A grant made before Services heard of the slot learns its ident on first use.
    if (c.slot == 0 && c.ident.empty()) c.ident = std::string(ident);
    return c.ident == ident ? &c : nullptr;
  }
  // A grant whose nickname the server had to extend with a number.
  for (ChatClient& c : clients_) {
    if (c.operatorLevel && c.slot != 0 && c.ident == ident && IsSuffixedForm(nickname, c.nickname)) {
      c.nickname = std::string(nickname);
      return &c;
    }
  }
  return nullptr;
}

std::string ClientRoster::FreeStaffNick(std::string_view nickname) {
  std::string base(nickname);
  while (!base.empty() && base[0] == '\'') base.erase(0, 1);
  base = "'" + base;
  if (!NickInUse(base)) return base;
  for (int n = 1;; ++n) {
    std::string candidate = base + std::to_string(n);
    if (!NickInUse(candidate)) return candidate;
  }
}

void ClientRoster::Granted(const std::string& nickname, const std::string& staffNick, int level) {
  ChatClient* client = FindByNick(nickname);
  if (!client) {
    if (clients_.size() >= kMaxClients) return;
    clients_.push_back(ChatClient{0, nickname, "", "", std::nullopt});
    client = &clients_.back();
  }
  client->nickname = staffNick;
  client->operatorLevel = level;
}

}  // namespace services
