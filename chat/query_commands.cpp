// NAMES, WHO, WHOIS, LIST, ISON and MODE <own nickname>: what plain
// IRC clients ask about rooms and users (ircx_extension.h).

#include <string>
#include <utility>
#include <vector>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/ircx_extension.h"
#include "chat/member_status.h"
#include "chat/plain_clients.h"
#include "chat/room_modes.h"
#include "chat/rooms.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

// Keeps empty parts, unlike ListItems: "a,,b" gives three, and an empty text gives one empty part.
// The parts are views into the text, which must outlive them.
std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The ident's two halves, as a user and a host name.
std::string IdentUser(const ClientRecord& c) { return c.Ident.substr(0, c.Ident.find('@')); }
// An ident without "@" has no host half; the masked address takes its place, while IdentUser then
// returns the whole ident.
std::string IdentHost(const ClientRecord& c) {
  size_t at = c.Ident.find('@');
  return at == std::string::npos ? MaskIP(c.IPAddress) : c.Ident.substr(at + 1);
}

// A room with "s" or "p" is listed only to its members (and, under the
// room powers, to staff).
bool IsListed(const Server& server, int slot, int room) {
  if (ModeLetters(server.st.Rooms[room]).find_first_of("sp") == std::string_view::npos) return true;
  return RoomPowersOn(server) && PowerIn(server, slot, room) != Power::Outsider;
}

// The 352 line of one client, as WHO shows it in `room`.
void SendWhoEntry(Server& server, int slot, std::string_view room, int member) {
  const ClientRecord& m = server.st.ChatClients[member];
  // H is here and G is gone. The marks follow in a fixed order, so a host who is staff and away
  // shows as "G*@".
  std::string flags = m.AwayText.empty() ? "H" : "G";
  if (m.IsStaff) flags += "*";
  flags += StatusMark(server, m);
  SendNumeric(server, slot, numeric::kWhoEntry,
              std::string(room) + " " + IdentUser(m) + " " + IdentHost(m) + " " +
                  ServerName(server) + " " + m.NickName + " " + flags + " :0 " + m.UFullName);
}

int64_t IdleSeconds(const ClientRecord& c, int64_t now) {
  // A client that has sent no message yet is idle since it signed on.
  int64_t since = c.LastMessageTime != 0 ? c.LastMessageTime : c.SignOnTime;
  // Gives 0 when neither time is known, or when the time lies ahead of now, as after the clock was
  // set back; the result is never negative.
  return since != 0 && since <= now ? now - since : 0;
}

}  // namespace

void HandleNames(Server& server, ChatLine& line) {
  const int slot = line.slot();
  // The star stands in for the missing room, so the closing 366 always has a name to carry.
  const std::string room = line.P() >= 1 ? std::string(line.Word(1)) : "*";
  if (line.P() >= 1 && server.RoomExists(room)) {
    server.LogDebug("** NAMES of " + room);
    SendNamesTo(server, room, slot, {slot});
  } else {
    server.LogDebug("** NAMES of " + room + ": no such room");
  }
  // Sent for an unknown room too: to the client that is simply an empty list.
  SendNumeric(server, slot, numeric::kEndOfNames, room);
}

void HandleWho(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string target(line.Word(1));
  if (IsRoomName(target) && server.RoomExists(target)) {
    server.LogDebug("** WHO of room " + target);
    for (int member : server.RoomMemberSlots(target)) SendWhoEntry(server, slot, target, member);
  } else if (int found = server.FindRecipient(target); found != 0) {
    server.LogDebug("** WHO of " + target);
    const std::string& room = server.st.ChatClients[found].RoomName;
    // The choice between star and name makes a temporary string. It lives until the call returns,
    // so the view that SendWhoEntry receives stays valid.
    SendWhoEntry(server, slot, room.empty() ? "*" : room, found);
  } else {
    server.LogDebug("** WHO of " + target + ": no match");
  }
  SendNumeric(server, slot, numeric::kEndOfWho, target);
}

void HandleWhois(Server& server, ChatLine& line) {
  const int slot = line.slot();
  // WHOIS <server> <nick> names the nickname second.
  const std::string nick(line.Word(line.P() >= 2 ? 2 : 1));
  const int found = server.FindRecipient(nick);
  // Asked even when the client is on this server, because the 312 line below adds the node's name
  // if there is one.
  const std::string node = server.network().NickNode(nick);
  if (found == 0 && !node.empty()) {
    // Held on another node of the network: where, and no more.
    SendNumeric(server, slot, numeric::kWhoisServer, nick + " " + node + " :a node of the network");
    SendNumeric(server, slot, numeric::kEndOfWhois, nick);
    return;
  }
  if (found == 0) {
    server.LogDebug("** WHOIS of " + nick + ": no such nick");
    SendNumeric(server, slot, numeric::kNoSuchNick, nick);
    // The 318 follows the error as well, so a client waiting for the end of its WHOIS isn't left
    // hanging.
    SendNumeric(server, slot, numeric::kEndOfWhois, nick);
    return;
  }
  server.LogDebug("** WHOIS of " + nick);
  const ClientRecord& c = server.st.ChatClients[found];
  SendNumeric(server, slot, numeric::kWhoisUser,
              c.NickName + " " + IdentUser(c) + " " + IdentHost(c) + " * :" + c.UFullName);
  if (!c.RoomName.empty())
    SendNumeric(server, slot, numeric::kWhoisRooms,
                c.NickName + " :" + std::string(StatusMark(server, c)) + c.RoomName);
  // Under strictDialect the node is left out and the line ends with the server's long name.
  SendNumeric(server, slot, numeric::kWhoisServer,
              c.NickName + " " + ServerName(server) + " :" + server.st.Options.LongName +
                  (node.empty() || server.extended().strictDialect ? "" : " (node " + node + ")"));
  if (c.IsStaff) SendNumeric(server, slot, numeric::kWhoisOperator, c.NickName);
  if (!c.AwayText.empty())
    SendNumeric(server, slot, numeric::kAway, c.NickName + " :" + c.AwayText);
  const int64_t now = UnixTimeNow();
  // If the sign-on time isn't recorded, the present time is given instead. A client with no
  // message time either then shows as idle for 0 seconds and signed on just now.
  SendNumeric(server, slot, numeric::kWhoisIdle,
              c.NickName + " " + std::to_string(IdleSeconds(c, now)) + " " +
                  std::to_string(c.SignOnTime != 0 ? c.SignOnTime : now));
  // From the 311 on, the replies carry the nickname as the record spells it; the two early endings
  // above repeat it as asked.
  SendNumeric(server, slot, numeric::kEndOfWhois, c.NickName);
}

void HandleList(Server& server, ChatLine& line) {
  const int slot = line.slot();
  std::vector<std::string_view> wanted;
  // An empty first word counts as no filter, otherwise SplitOn would give one empty name and
  // nothing would be listed.
  if (line.P() >= 1 && !line.Word(1).empty()) wanted = SplitOn(line.Word(1), ',');
  // Together with the fixed text this gives the heading "Channel :Users  Name".
  SendNumeric(server, slot, numeric::kListStart, "Channel");
  int shown = 0;
  for (int i = 1; i <= server.st.RoomLimit(); ++i) {
    const RoomRecord& room = std::as_const(server.st.Rooms)[i];
    if (room.Name.empty() || !IsListed(server, slot, i)) continue;
    bool named = wanted.empty();
    // Empty names from "a,,b" do no harm: rooms without a name have been skipped above, so they
    // match nothing.
    for (std::string_view name : wanted) named = named || EqualsNoCase(name, room.Name);
    if (!named) continue;
    // The topic is put into the asker's form: a plain client gets its escapes resolved, others get
    // it as stored.
    SendNumeric(server, slot, numeric::kListEntry,
                room.Name + " " + std::to_string(room.Members) + " :" +
                    RoomTextFor(server, slot, room.Topic));
    ++shown;
  }
  server.LogDebug("** LIST: " + std::to_string(shown) + " rooms");
  SendNumeric(server, slot, numeric::kListEnd, "");
}

void HandleIson(Server& server, ChatLine& line) {
  std::string online;
  auto add = [&](std::string_view nick) {
    int found = server.FindRecipient(nick);
    if (found == 0) return;
    if (!online.empty()) online += ' ';
    // Answers with the nickname as the record spells it, which may differ in case from the one
    // asked for.
    online += server.st.ChatClients[found].NickName;
  };
  // ISON a b c, or ISON :a b c.
  for (size_t i = 1; i <= static_cast<size_t>(line.P()); ++i) {
    if (!line.Word(i).starts_with(":")) {
      add(line.Word(i));
      continue;
    }
    // Kept in a named string because SplitOn returns views into it; a temporary passed straight to
    // the loop could be gone before the first nickname is read.
    const std::string rest = line.Rest(i);
    for (std::string_view nick : SplitOn(rest, ' ')) add(nick);
    // The rest of the line has been taken as one list, so going on would add the same nicknames
    // again.
    break;
  }
  server.LogDebug("** ISON answered");
  // Sent even when nobody was found, with nothing after the colon, since that is how a client
  // learns that all of them are offline.
  SendNumeric(server, line.slot(), numeric::kIsOn, ":" + online);
}

void HandleOwnUserMode(Server& server, ChatLine& line) {
  const ClientRecord& c = server.st.ChatClients[line.slot()];
  server.LogDebug("** MODE of own nickname");
  // Staff status is the one mode shown; a client without it gets a bare "+", not an empty
  // parameter.
  SendNumeric(server, line.slot(), numeric::kUserModes, c.IsStaff ? "+o" : "+");
}

}  // namespace tarvelon
