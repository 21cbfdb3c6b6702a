#include "services/control_messages.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/staff_actions.h"
#include "core/text.h"
#include "services/services_nick.h"

namespace tarvelon {

namespace {

constexpr size_t kBroadcastLimit = 255;

std::string Sender(const ClientRecord& c) { return ":" + c.NickName + "!" + c.Ident; }

}  // namespace

std::vector<std::string> SplitControlRead(std::string_view read) {
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < read.size()) {
    size_t lf = read.find('\n', start);
    size_t end = lf == std::string_view::npos ? read.size() : lf + 1;
    messages.emplace_back(read.substr(start, end - start));
    start = end;
  }
  return messages;
}

std::optional<int32_t> ParseGrantedLevel(std::string_view field) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t first = field.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  size_t last = field.find_last_not_of(kSpace);
  std::string_view digits = field.substr(first, last - first + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value < INT16_MIN || value > INT16_MAX - 1) return std::nullopt;
  return value + 1;
}

ControlMessages::ControlMessages(Server& server, std::function<void()> fatalError)
    : server_(server), fatalError_(std::move(fatalError)), random_(std::random_device{}()) {}

void ControlMessages::HandleServicesMessage(const std::string& message) {
  if (!message.starts_with("PONG")) server_.LogDebug("SERVICES<- " + message);
  std::vector<std::string_view> fields = SplitWords(message);
  std::string command(fields[0]);
  ReplaceAll(command, "\r\n", "");
  command = ToUpper(command);

  if (command == "ERR") {
    server_.LogAlert("Services has encountered a fatal error and has been shut down.");
    fatalError_();
  } else if (command == "OPEROK" && fields.size() >= 5) {
    if (fields[1] == "D") GrantDirectory(fields);
    if (fields[1] == "C") GrantChat(fields);
  } else if (command == "BROADCAST" && fields.size() >= 2 && fields[1] == "C") {
    Broadcast(message);
  }
}

void ControlMessages::ExpectGrant(ConnectionId id, std::string nickname) {
  if (pendingGrants_.size() >= kMaxPendingGrants) pendingGrants_.pop_front();
  pendingGrants_.push_back({id, std::move(nickname)});
}

std::optional<int> ControlMessages::AskingSlot(Side side, std::string_view nickname) {
  // A directory nickname is matched with its case, a chat one in any case.
  auto names = [&](const PendingGrant& p) {
    return p.id.side == side &&
           (side == Side::Chat ? EqualsNoCase(p.nickname, nickname) : p.nickname == nickname);
  };
  auto oldest = std::find_if(pendingGrants_.begin(), pendingGrants_.end(), names);
  if (oldest == pendingGrants_.end()) return std::nullopt;
  const ConnectionId id = oldest->id;
  // A refused OPER gets no answer here, so its request may still wait: with
  // requests of other connections under the same nickname, the answer cannot
  // be told apart. The oldest is taken, so a retry finds it gone.
  const bool alone = std::all_of(pendingGrants_.begin(), pendingGrants_.end(),
                                 [&](const PendingGrant& p) { return !names(p) || p.id == id; });
  pendingGrants_.erase(oldest);
  if (!alone || !server_.IsCurrent(id)) {
    server_.LogDebug("** OPEROK for " + std::string(nickname) +
                     (alone ? ": the connection that asked has gone, dropped"
                            : ": asked by more than one connection, dropped"));
    return 0;
  }
  return id.slot;
}

namespace {

// The slot of a connected directory client with the nickname (in its case).
int FindDirClient(const Server& server, std::string_view nickname) {
  for (int i = 1; i <= server.st.DirLimit(); ++i) {
    const ClientRecord& c = std::as_const(server.st.DirClients)[i];
    if (c.InUse && c.NickName == nickname) return i;
  }
  return 0;
}

}  // namespace

void ControlMessages::GrantDirectory(const std::vector<std::string_view>& fields) {
  // Only a connected client can be granted: a free slot's record would be
  // inherited by the next client to take it.
  if (fields[2].empty()) return;
  const std::optional<int> asking = AskingSlot(Side::Directory, fields[2]);
  const int slot = asking ? *asking : FindDirClient(server_, fields[2]);
  if (slot == 0) return;
  ClientRecord& c = server_.st.DirClients[slot];
  c.IsStaff = true;
  if (auto level = ParseGrantedLevel(fields[4])) c.Level = *level;
  // Written straight to the connection: these lines stay out of the debug log.
  auto write = [this, slot](std::string text) {
    if (server_.IsDirConnected(slot)) {
      server_.transport().Send(Side::Directory, slot, MakeText(std::move(text)));
    }
  };
  write(Sender(c) + " NICK :" + std::string(fields[3]) + "\r\n");
  c.NickName = std::string(fields[3]);
  write(":" + server_.st.Options.ShortDir + " 381 " + c.NickName +
        " :You are now an IRC Operator\r\n");
}

void ControlMessages::GrantChat(const std::vector<std::string_view>& fields) {
  const std::optional<int> asking = AskingSlot(Side::Chat, fields[2]);
  const int slot = asking ? *asking : server_.FindRecipient(fields[2]);
  if (slot == 0 || !server_.st.ChatClients[slot].InUse) return;
  ClientRecord& c = server_.st.ChatClients[slot];
  server_.SetStaff(slot, true, c.Level);
  // A bare "0" means the message came without its line end.
  if (fields[4] == "0") return;
  if (auto level = ParseGrantedLevel(fields[4])) c.Level = *level;

  // The nickname Services gives is taken on the network first; one held
  // elsewhere gets digits, as one in use here does, and one refused again
  // leaves the client the nickname it has.
  const std::string wanted(fields[3]);
  auto withDigits = [this](const std::string& nick) {
    return nick + std::to_string(std::uniform_int_distribution<int>(1, 1000)(random_));
  };
  const ConnectionId id = server_.ConnectionIdOf(Side::Chat, slot);
  auto finish = [this, id](const std::string& nick) {
    if (server_.IsCurrent(id)) FinishChatGrant(id.slot, nick);
  };
  TakeServicesNick(server_, slot, server_.NickInUse(wanted) ? withDigits(wanted) : wanted,
                   [this, id, wanted, withDigits, finish](const std::string& nick) {
                     if (!nick.empty() || !server_.IsCurrent(id)) return finish(nick);
                     TakeServicesNick(server_, id.slot, withDigits(wanted), finish);
                   });
}

void ControlMessages::FinishChatGrant(int slot, const std::string& newNick) {
  ClientRecord& c = server_.st.ChatClients[slot];
  const std::string oldSender = Sender(c);
  const std::string nickLine = oldSender + " NICK :" + newNick + "\r\n";
  if (c.RoomName.empty()) {
    if (!newNick.empty()) {
      server_.SendToChatClientOutOfProc(nickLine, slot);
      server_.SetChatNick(slot, newNick);
    }
    server_.SendToChatClientOutOfProc(
        Sender(c) + " MODE " + c.NickName + " +aqoO\r\n", slot);
  } else {
    const std::string room = c.RoomName;
    const std::string oldNick = c.NickName;
    server_.SendToRoom(oldSender + " MODE " + room + " +a " + oldNick + "\r\n", room);
    server_.SendToRoom(oldSender + " MODE " + room + " +q " + oldNick + "\r\n", room);
    // Under the room powers the announced +q is the member's status too.
    if (!server_.extended().strictDialect) c.RoomStatus = MemberStatus::Owner;
    if (!newNick.empty()) {
      server_.SendToRoom(nickLine, room);
      server_.SetChatNick(slot, newNick);
    }
  }
  server_.SendToChatClientOutOfProc(":" + server_.st.Options.ShortChat + " 381 " + c.NickName +
                                        " :You are now an IRC Operator\r\n",
                                    slot);
}

void ControlMessages::Broadcast(const std::string& message) {
  std::string whole = message;
  const std::string text = TextAfter(whole, ":").substr(0, kBroadcastLimit);
  NoticeEveryRoomMember(server_, text);
  server_.network().BroadcastNotice(text);
}

}  // namespace tarvelon
