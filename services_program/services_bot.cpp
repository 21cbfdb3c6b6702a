/*
 * Turns lines from two links into changes of roster_ and answering lines. Control lines carry OPER
 * requests and the coming and going of clients, and so fill roster_; pipe lines carry what clients
 * write to '-Services-, and the operator level found in roster_ decides which commands they may
 * run. A grant must therefore be handled on the control link before that client's commands are
 * accepted on the pipe. SAY leaves an entry in pendingSays_ that a later 401 line picks up.
 * Nothing here waits for the server to confirm: roster_ changes as soon as the message is handed
 * to its sender.
 */
#include "services_program/services_bot.h"

#include <sodium.h>

#include <charconv>

#include "services_program/wire_text.h"

namespace services {

namespace {

constexpr std::string_view kServicesNick = "'-Services-";
// Bounds pendingSays_: a SAY that succeeds brings no line that removes its entry, so old entries
// have to be pushed out.
constexpr size_t kMaxPendingSays = 16;
constexpr size_t kMaxNickLength = 64;

// Messages for either link pass through here for their CR LF, so callers build the bare text.
std::string Line(std::string text) { return text + "\r\n"; }

// The first word of `text` and what follows it.
std::pair<std::string, std::string> SplitFirstWord(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  size_t space = text.find(' ');
  if (space == std::string_view::npos) return {std::string(text), ""};
  std::string_view rest = text.substr(space + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // "SAY  #a  hi there" gives "SAY" and "#a  hi there": spaces around the split go, those further
  // inside the rest stay.
  return {std::string(text.substr(0, space)), std::string(rest)};
}

bool IsRoomName(std::string_view name) {
  // "#lobby" and "%#lobby" pass, "#%lobby" and a bare word do not.
  return (name.starts_with("#") && !name.starts_with("#%")) || name.starts_with("%#");
}

// A nickname the chat server would accept from a client itself.
bool IsAcceptableNick(std::string_view nick) {
  static constexpr std::string_view kForbidden = "'\\\"!\xA3$%^&*+=;:()#@/?<>,|.";
  static constexpr std::string_view kReserved[] = {"ADMIN",      "SYSOP",    "HELPOP",
                                                   "SERVICES",   "-SERVICES-", "NICKSERV",
                                                   "MEMOSERV",   "GATEKEEPER"};
  if (nick.empty() || nick.size() > kMaxNickLength) return false;
  if (nick.find_first_of(kForbidden) != std::string_view::npos) return false;
  for (unsigned char c : nick) {
    // The cast to unsigned matters: as a signed char, a Windows-1252 letter such as 0xE9 would be
    // negative and fall under this test.
    if (c <= ' ' || c == 0x7F) return false;
  }
  std::string upper = ToUpper(nick);
  for (std::string_view prefix : kReserved) {
    // Reserved words are matched as prefixes of the upper-cased name, so "Sysop2" is refused while
    // "MySysop" is accepted.
    if (upper.starts_with(prefix)) return false;
  }
  return true;
}

std::optional<int> ParseNumber(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x", an empty field and a value too large for int all
  // give nullopt. "-3" does parse, so callers check the sign.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// One command of '-Services-: its name, what HELP says of it and who may use it.
struct ServicesBot::Command {
  std::string_view name;
  std::string_view usage;
  bool operatorsOnly;
  void (ServicesBot::*run)(const ReplyRoute& route, const std::string& arguments);
};

// HELP and the dispatch in HandlePipeLine both walk this table, so a new row is enough to list,
// guard and run a command. Names must be in capitals, because the client's word is upper-cased
// before it is compared.
const std::vector<ServicesBot::Command>& ServicesBot::Commands() {
  static const std::vector<Command> commands = {
      {"BROADCAST", "BROADCAST <text> - a notice to every room", true, &ServicesBot::Broadcast},
      {"SAY", "SAY <room> <text> - speak in a room as '-Services-", true, &ServicesBot::Say},
      {"FNICK", "FNICK <nickname> <new nickname> - change a user's nickname", true,
       &ServicesBot::ForceNick},
  };
  return commands;
}

ServicesBot::ServicesBot(OperatorAccounts accounts, Sender toControl, Sender toPipe,
                         std::function<void()> shutdown, OperAttempts attempts)
    : accounts_(std::move(accounts)),
      attempts_(std::move(attempts)),
      toControl_(std::move(toControl)),
      toPipe_(std::move(toPipe)),
      shutdown_(std::move(shutdown)) {}

// attempts_ is left as it is, so failed OPER tries still count after a reconnect, while operator
// levels go with the roster.
void ServicesBot::Reset() {
  roster_.Clear();
  pendingSays_.clear();
}

// --- Control link ---------------------------------------------------------------

void ServicesBot::HandleControlLine(const std::string& line) {
  // SplitFields returns at least one piece even for an empty line, so fields[0] exists. The pieces
  // are views into `line` and must not be kept beyond this call.
  std::vector<std::string_view> fields = SplitFields(line);
  std::string command = ToUpper(fields[0]);
  if (command == "PING") {
    toControl_(Line("PONG"));
  } else if (command == "VER") {
    // The server's greeting; nothing depends on its version.
  } else if (command == "SHUTDOWN") {
    shutdown_();
  } else if (command == "OPER") {
    HandleOper(fields);
  } else if (command == "CONNECT" || command == "DISCONNECT") {
    HandleClientNotice(command == "CONNECT", fields);
  }
}

void ServicesBot::HandleOper(const std::vector<std::string_view>& fields) {
  // OPER D|C <nickname> <user> <password>
  if (fields.size() != 5 || fields[2].empty()) return;
  const bool chat = fields[1] == "C";
  if (!chat && fields[1] != "D") return;
  std::string nickname(fields[2]);
  // A chat client is known by its slot, so a new nickname gives no new tries.
  const ChatClient* known = chat ? roster_.FindByNick(nickname) : nullptr;
  // The key under which tries are counted: "C 7" for a chat client in slot 7, "D ANNA" for a
  // directory client. A chat client the roster does not know falls back to its upper-cased
  // nickname.
  const std::string client = known && known->slot > 0
                                 ? "C " + std::to_string(known->slot)
                                 : std::string(fields[1]) + " " + ToUpper(nickname);
  std::optional<int> level;
  // Once the tries are used up the password is not looked at, and `level` stays empty just as for
  // a wrong one, so both cases get the same answer below.
  if (attempts_.MayCheck(client)) {
    std::string password(fields[4]);
    level = accounts_.Verify(std::string(fields[3]), password);
    // Wipes the local copy with sodium_memzero, since a plain memset before destruction could be
    // optimised away.
    sodium_memzero(password.data(), password.size());
    if (!level) attempts_.Failed(client);
  }

  if (!level) {
    // A directory client is not told; the chat client hears it from '-Services-.
    if (chat) Reply({nickname, std::nullopt}, "Your operator credentials were refused.");
    return;
  }
  if (chat) {
    // Chosen once, so that the server and the roster record the same staff nickname. Granted still
    // finds the client under the old one.
    std::string staffNick = roster_.FreeStaffNick(nickname);
    toControl_(Line("OPEROK C " + nickname + " " + staffNick + " " + std::to_string(*level)));
    roster_.Granted(nickname, staffNick, *level);
  } else {
    std::string base = nickname;
    while (!base.empty() && base[0] == '\'') base.erase(0, 1);
    // Leading quotes were stripped first, so "Anna" and "'Anna" both become "'Anna" and not
    // "''Anna".
    toControl_(Line("OPEROK D " + nickname + " '" + base + " " + std::to_string(*level)));
  }
}

void ServicesBot::HandleClientNotice(bool connected, const std::vector<std::string_view>& fields) {
  // CONNECT C <slot> <nickname>!<ident> <address> <dialect>
  if (fields.size() < 6 || fields[1] != "C") return;
  std::optional<int> slot = ParseNumber(fields[2]);
  // Slots count from 1 here; HandleOper likewise takes only a slot above 0 as a key.
  if (!slot || *slot <= 0) return;
  std::string_view who = fields[3];
  size_t bang = who.find('!');
  // Without a '!' the whole field is the nickname, as substr accepts npos as a length.
  std::string nickname(who.substr(0, bang));
  std::string ident(bang == std::string_view::npos ? "" : who.substr(bang + 1));
  if (connected) {
    if (!nickname.empty()) roster_.Connected(*slot, nickname, ident, std::string(fields[4]));
  } else {
    roster_.Disconnected(*slot, nickname);
  }
}

// --- Data pipe ------------------------------------------------------------------

void ServicesBot::HandlePipeLine(const std::string& line) {
  std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() < 3 || !fields[0].starts_with(":")) return;
  std::string command = ToUpper(fields[1]);
  if (command == "401") {
    HandleNoSuchTarget(fields);
    return;
  }

  ReplyRoute route;
  std::string text;
  // The number passed to TrailingText is the field where the text begins if the line has no " :".
  // A WHISPER names its room first, so there it is one further on.
  if (command == "PRIVMSG" && fields[2] == kServicesNick) {
    text = TrailingText(line, 3);
  } else if (command == "WHISPER" && fields.size() >= 4 && fields[3] == kServicesNick) {
    route.room = std::string(fields[2]);
    text = TrailingText(line, 4);
  } else {
    return;
  }
  std::string_view prefix = fields[0].substr(1);
  size_t bang = prefix.find('!');
  if (bang == std::string_view::npos || bang == 0) return;
  route.nickname = std::string(prefix.substr(0, bang));
  // Rights come from the roster entry that matches both the nickname and what follows the '!'. A
  // sender it does not know is served as an ordinary user.
  const ChatClient* sender = roster_.FindSender(route.nickname, prefix.substr(bang + 1));
  const bool isOperator = sender && sender->operatorLevel.has_value();

  auto [word, arguments] = SplitFirstWord(text);
  // `word` keeps the client's spelling for the "Unknown command" answer; `name` is the form to
  // compare.
  std::string name = ToUpper(word);
  if (name.empty()) return;
  if (name == "HELP") {
    Help(route, isOperator);
    return;
  }
  for (const Command& c : Commands()) {
    if (name != c.name) continue;
    if (c.operatorsOnly && !isOperator) {
      Reply(route, "Permission denied: only Services operators may use " + name + ".");
      return;
    }
    (this->*c.run)(route, arguments);
    return;
  }
  Reply(route, "Unknown command " + word + ". Send HELP for the list of commands.");
}

void ServicesBot::HandleNoSuchTarget(const std::vector<std::string_view>& fields) {
  // :<server> 401 '-Services- <name> :No such nick/channel
  if (fields.size() < 4 || fields[2] != kServicesNick) return;
  for (auto it = pendingSays_.begin(); it != pendingSays_.end(); ++it) {
    if (!EqualsNoCase(it->first, fields[3])) continue;
    // Copied before erase destroys the entry. Erasing it lets one 401 answer one request, the
    // oldest first when several named the same room.
    ReplyRoute route = it->second;
    pendingSays_.erase(it);
    Reply(route, "There is no room " + std::string(fields[3]) + ".");
    return;
  }
}

void ServicesBot::Reply(const ReplyRoute& route, const std::string& text) {
  // With a room the line is "WHISPER #lobby Anna :text", without one "PRIVMSG Anna :text".
  if (route.room) {
    toPipe_(Line("WHISPER " + *route.room + " " + route.nickname + " :" + text));
  } else {
    toPipe_(Line("PRIVMSG " + route.nickname + " :" + text));
  }
}

// --- Commands -------------------------------------------------------------------

void ServicesBot::Help(const ReplyRoute& route, bool isOperator) {
  Reply(route, "Services commands:");
  Reply(route, "HELP - this list");
  for (const Command& c : Commands()) {
    std::string usage(c.usage);
    if (c.operatorsOnly && !isOperator) usage += " (operators only)";
    Reply(route, usage);
  }
  if (!isOperator) Reply(route, "Operators log in with OPER <user> <password>.");
}

void ServicesBot::Broadcast(const ReplyRoute& route, const std::string& arguments) {
  if (arguments.empty()) {
    Reply(route, "Usage: BROADCAST <text>");
    return;
  }
  toControl_(Line("BROADCAST C :" + arguments));
  Reply(route, "Broadcast sent.");
}

void ServicesBot::Say(const ReplyRoute& route, const std::string& arguments) {
  auto [room, text] = SplitFirstWord(arguments);
  if (!IsRoomName(room) || text.empty()) {
    Reply(route, "Usage: SAY <room> <text>");
    return;
  }
  toPipe_(Line("PRIVMSG " + room + " :" + text));
  // With 16 requests waiting, the 17th drops the oldest, whose asker then hears nothing of a late
  // 401.
  if (pendingSays_.size() >= kMaxPendingSays) pendingSays_.pop_front();
  pendingSays_.emplace_back(room, route);
  // Sent before the server has judged the room; if it does not exist, HandleNoSuchTarget sends a
  // second reply.
  Reply(route, "Said in " + room + ".");
}

void ServicesBot::ForceNick(const ReplyRoute& route, const std::string& arguments) {
  auto [nickname, rest] = SplitFirstWord(arguments);
  auto [newNickname, extra] = SplitFirstWord(rest);
  if (nickname.empty() || newNickname.empty() || !extra.empty()) {
    Reply(route, "Usage: FNICK <nickname> <new nickname>");
    return;
  }
  ChatClient* client = roster_.FindByNick(nickname);
  if (!client) {
    Reply(route, "No such user " + nickname + ".");
    return;
  }
  if (!IsAcceptableNick(newNickname)) {
    Reply(route, "The nickname " + newNickname + " is not acceptable.");
    return;
  }
  // A client may take its own nickname in other letters, as "anna" to "Anna", though the roster
  // finds that name in use.
  if (roster_.NickInUse(newNickname) && !EqualsNoCase(client->nickname, newNickname)) {
    Reply(route, "The nickname " + newNickname + " is already in use.");
    return;
  }
  // The server takes the client by its present nickname.
  std::string present = client->nickname;
  toPipe_(Line("FNICK " + present + " " + newNickname));
  // Renamed at once, so that later lookups find the new nickname. `present` is a copy because the
  // last reply still needs the old one.
  client->nickname = newNickname;
  Reply(route, present + " is now known as " + newNickname + ".");
}

}  // namespace services
