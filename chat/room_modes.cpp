// MODE changes of owners and hosts, the ban list, and what the modes refuse.

#include "chat/room_modes.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "chat/chat_line.h"
#include "chat/member_status.h"
#include "chat/room_numerics.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

// Bounds that keep one MODE line from flooding a room or growing a record.
constexpr size_t kMaxChangesPerLine = 6;
constexpr size_t kMaxBans = 64;
// A full invite list drops its oldest name, while a full ban list refuses the new mask.
constexpr size_t kMaxInvites = 32;
constexpr size_t kMaxKeyLength = 32;
constexpr int kMaxLimit = 32767;
// Modes that are a letter alone.
constexpr std::string_view kFlagModes = "mintspw";

std::string Params(std::string_view first, std::string_view second = {}) {
  std::string text(first);
  if (!second.empty()) text += " " + std::string(second);
  return text;
}

}  // namespace

// The last parameter of a MODE line is taken with its spaces, so a key could otherwise contain
// one. An empty key passes here; the caller tests for that.
bool IsJoinableKey(std::string_view key) { return key.find(' ') == std::string_view::npos; }

// Keeps room.Modes in the form "letters" or "letters limit", which ModeLetters and MemberLimit
// read back. Turning on "m" in "ntl 50" gives "ntlm 50"; turning "l" off then gives "ntm". The key
// lives in MemberKey and has to be changed together with its letter.
void SetModeLetter(RoomRecord& room, char letter, bool on, std::string_view limit) {
  // Copied because ModeLetters returns a view into room.Modes, which is overwritten below.
  std::string letters(ModeLetters(room));
  const size_t space = room.Modes.find(' ');
  std::string rest = space == std::string::npos ? "" : room.Modes.substr(space + 1);
  // Erasing first keeps a letter from appearing twice when it is set again, as with a new limit.
  std::erase(letters, letter);
  if (on) letters += letter;
  if (letter == 'l') rest = on ? std::string(limit) : "";
  room.Modes = letters;
  if (letters.find('l') != std::string::npos && !rest.empty()) room.Modes += " " + rest;
}

namespace {

// The changes that took effect, gathered into the one MODE line the room sees.
class Announcement {
 public:
  // Writes a sign only when it differs from the last one: +o ann, +v bob and -m become "+ov-m ann
  // bob". Parameters must be added in the order of their letters.
  void Add(char sign, char letter, std::string_view param = {}) {
    if (sign != sign_) modes_ += sign;
    sign_ = sign;
    modes_ += letter;
    if (!param.empty()) params_ += " " + std::string(param);
  }
  void SendTo(Server& server, int actor, const RoomRecord& room) const {
    // When no change took effect the room hears nothing.
    if (modes_.empty()) return;
    const ClientRecord& c = server.st.ChatClients[actor];
    server.SendToRoom(":" + c.NickName + "!" + c.Ident + " MODE " + room.Name + " " + modes_ +
                          params_ + "\r\n",
                      room.Name);
  }

 private:
  // 0 matches neither sign, so the first change always writes its own.
  char sign_ = 0;
  std::string modes_, params_;
};

// Carries out one MODE line: Apply is called per letter, then Announce once. The sender's power is
// read at construction, so a status changed by this line does not affect what its later letters
// may do.
class ModeChange {
 public:
  ModeChange(Server& server, int slot, int room)
      : server_(server), slot_(slot), room_(room), power_(PowerIn(server, slot, room)) {}

  Power power() const { return power_; }
  RoomRecord& room() { return server_.st.Rooms[room_]; }

  // One letter with its sign; `param` is "" when the line has none left.
  void Apply(char sign, char letter, const std::string& param) {
    const bool on = sign == '+';
    switch (letter) {
      case 'q':
      case 'o':
      case 'v':
        return Member(on, letter, param);
      case 'b':
        return Ban(on, param);
      case 'k':
        if (!RequireHost()) return;
        // An empty, overlong or spaced key is dropped without a reply. A valid one replaces any
        // key already set.
        if (on && !param.empty() && param.size() <= kMaxKeyLength && IsJoinableKey(param)) {
          room().MemberKey = param;
          SetModeLetter(room(), 'k', true);
          announcement_.Add(sign, 'k', "*");  // the key itself is never shown
        } else if (!on && !room().MemberKey.empty()) {
          room().MemberKey.clear();
          SetModeLetter(room(), 'k', false);
          announcement_.Add(sign, 'k', "*");
        }
        return;
      case 'l':
        return Limit(on, param);
      default:
        break;
    }
    if (kFlagModes.find(letter) == std::string_view::npos) {
      SendNumeric(server_, slot_, numeric::kUnknownMode, std::string(1, letter));
      return;
    }
    // Power is tested first, so a sender without it gets the refusal even when the mode already
    // stands. A mode that already has the wanted state is neither changed nor announced.
    if (!RequireHost() || HasMode(room(), letter) == on) return;
    SetModeLetter(room(), letter, on);
    announcement_.Add(sign, letter);
    // Secret and private exclude each other.
    const char other = letter == 's' ? 'p' : letter == 'p' ? 's' : 0;
    // With "p" set, "+s" is announced as "+s-p", so clients see both halves of the change.
    if (on && other != 0 && HasMode(room(), other)) {
      SetModeLetter(room(), other, false);
      announcement_.Add('-', other);
    }
  }

  void Announce() { announcement_.SendTo(server_, slot_, room()); }
  // A "b" without a mask asked for the ban list.
  bool listBans() const { return listBans_; }

 private:
  // Sends the refusal itself, once per refused letter, so callers just return.
  bool RequireHost() {
    if (power_ >= Power::Host) return true;
    SendNumeric(server_, slot_, numeric::kNotHost, room().Name);
    return false;
  }

  void Member(bool on, char letter, const std::string& nick) {
    if (nick.empty()) return;
    // Giving or taking owner needs an owner; host and voice need at least a host.
    if (power_ < (letter == 'q' ? Power::Owner : Power::Host)) {
      SendNumeric(server_, slot_, letter == 'q' ? numeric::kNotOwner : numeric::kNotHost,
                  room().Name);
      return;
    }
    // FindRecipient's 0 means nobody was found, so slot 0 is never a target.
    const int target = server_.FindRecipient(nick);
    if (target == 0) {
      SendNumeric(server_, slot_, numeric::kNoSuchNick, nick);
      return;
    }
    ClientRecord& t = server_.st.ChatClients[target];
    // RoomOID alone is not enough: the target counts as present only if its RoomName is set as
    // well.
    if (t.RoomOID != room_ || t.RoomName.empty()) {
      SendNumeric(server_, slot_, numeric::kNotInRoom, Params(t.NickName, room().Name));
      return;
    }
    // The sender's rank allows the letter; this checks it against the target's own rank in the
    // room.
    if (!MayActOn(power_, PowerIn(server_, target, room_))) {
      SendNumeric(server_, slot_, numeric::kNotOwner, room().Name);
      return;
    }
    const MemberStatus given = letter == 'q'   ? MemberStatus::Owner
                               : letter == 'o' ? MemberStatus::Host
                                               : MemberStatus::Voice;
    // A member holds one status, so a letter replaces it instead of adding to it. "+v" works only
    // on a member with none and never lowers a host; "+o" on an owner makes a host; "-o" on an
    // owner changes nothing, since only the status held can be taken.
    MemberStatus next = t.RoomStatus;
    if (on && (letter != 'v' || t.RoomStatus == MemberStatus::None)) next = given;
    if (!on && t.RoomStatus == given) next = MemberStatus::None;
    if (next == t.RoomStatus) return;
    SetMemberStatus(server_, target, next);
    // Uses the nickname from the target's record, not the spelling the sender typed.
    announcement_.Add(on ? '+' : '-', letter, t.NickName);
  }

  void Ban(bool on, const std::string& param) {
    // Asking for the list needs no power. It is only noted here, and HandleRoomMode sends it after
    // the changes are announced.
    if (param.empty()) {
      listBans_ = true;
      return;
    }
    if (!RequireHost() || param.size() > kMaxMaskLength) return;
    const std::string mask = CompleteMask(param);
    std::vector<std::string>& bans = room().Bans;
    auto found = std::find_if(bans.begin(), bans.end(),
                              [&](const std::string& b) { return EqualsNoCase(b, mask); });
    // Covers both no-ops at once: adding a mask that is there and removing one that is not. Past
    // this point `found` is valid whenever `on` is false.
    if (on == (found != bans.end())) return;
    if (on) {
      if (bans.size() >= kMaxBans) {
        SendNumeric(server_, slot_, numeric::kBanListFull, Params(room().Name, mask));
        return;
      }
      bans.push_back(mask);
    } else {
      bans.erase(found);
    }
    announcement_.Add(on ? '+' : '-', 'b', mask);
  }

  void Limit(bool on, const std::string& param) {
    if (!RequireHost()) return;
    if (!on) {
      if (!HasMode(room(), 'l')) return;
      SetModeLetter(room(), 'l', false);
      announcement_.Add('-', 'l');
      return;
    }
    int limit = 0;
    auto [end, ec] = std::from_chars(param.data(), param.data() + param.size(), limit);
    // The whole word must be a number from 1 to 32767; "50x" is dropped without a reply, as is a
    // missing parameter.
    if (ec != std::errc() || end != param.data() + param.size() || limit < 1 ||
        limit > kMaxLimit) {
      return;
    }
    // Written back from the number, so "007" is stored and announced as "7".
    SetModeLetter(room(), 'l', true, std::to_string(limit));
    announcement_.Add('+', 'l', std::to_string(limit));
  }

 private:
  bool listBans_ = false;
  Server& server_;
  int slot_;
  // An index, not a reference; room() looks the record up anew on each call.
  int room_;
  Power power_;
  Announcement announcement_;
};

// Decides which letters use up a word of the line, so later letters get the right one. "-l" takes
// none: in "-l+o ann" the nickname goes to "o". "-k" does take one, though its value is not used.
bool TakesParam(char sign, char letter) {
  return letter == 'q' || letter == 'o' || letter == 'v' || letter == 'b' || letter == 'k' ||
         (letter == 'l' && sign == '+');
}

// The end numeric is sent even when there are no bans, so the client knows the list is complete.
void SendBanList(Server& server, int slot, const RoomRecord& room, std::string_view name) {
  for (const std::string& mask : room.Bans) {
    SendNumeric(server, slot, numeric::kBanEntry, Params(name, mask));
  }
  SendNumeric(server, slot, numeric::kEndOfBans, std::string(name));
}

}  // namespace

// The view points into room.Modes and is invalid once that string changes. Without a space, find
// gives npos and the whole string is letters.
std::string_view ModeLetters(const RoomRecord& room) {
  std::string_view modes = room.Modes;
  return modes.substr(0, modes.find(' '));
}

bool HasMode(const RoomRecord& room, char letter) {
  return ModeLetters(room).find(letter) != std::string_view::npos;
}

// 0 means no limit, also when the number is missing or unreadable. For "ntl 50" parsing starts
// after the space and gives 50.
int MemberLimit(const RoomRecord& room) {
  if (!HasMode(room, 'l')) return 0;
  const size_t space = room.Modes.find(' ');
  if (space == std::string::npos) return 0;
  int limit = 0;
  const char* begin = room.Modes.data() + space + 1;
  auto [end, ec] = std::from_chars(begin, room.Modes.data() + room.Modes.size(), limit);
  return ec == std::errc() && limit > 0 ? limit : 0;
}

bool IsRoomModeChange(const Server& server, const ChatLine& line) {
  // A line with only the room name asks for its modes and changes nothing, so it is not taken
  // here.
  return RoomPowersOn(server) && line.P() >= 2 && IsRoomName(line.Word(1));
}

// Walks the letters from left to right and hands each its sign and, if it takes one, the next
// unused parameter. Changes reach the room as one line at the end.
void HandleRoomMode(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string name(line.Word(1));
  // 0 stands for no such room from here on.
  const int room = server.RoomExists(name) ? server.FindRoom(name) : 0;
  const std::string_view changes = line.Word(2);
  if (room == 0) {
    // A ban-list query for a missing room still ends its list.
    if (changes == "b" || changes == "+b") {
      SendNumeric(server, slot, numeric::kEndOfBans, name);
    } else {
      SendNumeric(server, slot, numeric::kNoSuchRoom, name);
    }
    return;
  }
  ModeChange change(server, slot, room);
  const bool query = changes == "b" || changes == "+b";
  // Anyone may ask for the ban list; other changes from outside the room end here. "+b" with a
  // mask passes this test too, but Ban then requires a host.
  if (!query && change.power() == Power::Outsider) {
    SendNumeric(server, slot, numeric::kYouAreNotIn, name);
    return;
  }
  server.LogDebug("** MODE " + name + " " + std::string(changes));
  // Letters before any sign count as additions: "m" is "+m".
  char sign = '+';
  size_t next = 3, applied = 0;
  for (char letter : changes) {
    if (letter == '+' || letter == '-') {
      sign = letter;
      continue;
    }
    // Counts letters, unknown ones included, but not signs. The seventh ends the loop; the first
    // six still take effect and are announced.
    if (applied++ == kMaxChangesPerLine) break;
    std::string param;
    const size_t last = static_cast<size_t>(line.P());
    if (TakesParam(sign, letter) && next <= last) {
      // A ":" starts the last parameter, spaces and all.
      const bool trailing = next == last || line.Word(next).starts_with(":");
      param = trailing ? line.Rest(next) : std::string(line.Word(next));
      next = trailing ? last + 1 : next + 1;
    }
    change.Apply(sign, letter, param);
  }
  change.Announce();
  if (change.listBans()) SendBanList(server, slot, change.room(), name);
}

// True means the join is refused and the client has been told why. Staff pass both the bans and
// the limit.
bool RefuseJoinByPowers(Server& server, int slot, int room, std::string_view name) {
  const ClientRecord& c = server.st.ChatClients[slot];
  const RoomRecord& r = server.st.Rooms[room];
  if (!RoomPowersOn(server) || c.IsStaff) return false;
  const std::string mask = MemberMask(c);
  for (const std::string& ban : r.Bans) {
    // An invitation overrides a ban, but not the member limit below.
    if (MaskMatches(ban, mask) && !IsInvited(r, c)) {
      server.LogDebug("** Join of " + std::string(name) + ": banned by " + ban);
      SendNumeric(server, slot, numeric::kBanned, std::string(name));
      return true;
    }
  }
  const int limit = MemberLimit(r);
  // With a limit of 10, a room that already has 10 members is full.
  if (limit > 0 && r.Members >= limit) {
    server.LogDebug("** Join of " + std::string(name) + ": the room is full");
    SendNumeric(server, slot, numeric::kRoomFull, std::string(name));
    return true;
  }
  return false;
}

// Invitations are held as upper-case nicknames, so the lookup ignores case; AddInvite and
// ForgetInvite must convert the same way. An invitation belongs to the nickname, and a client that
// changes it no longer matches.
bool IsInvited(const RoomRecord& room, const ClientRecord& c) {
  const std::string nick = ToUpper(c.NickName);
  return std::find(room.Invited.begin(), room.Invited.end(), nick) != room.Invited.end();
}

void AddInvite(RoomRecord& room, const ClientRecord& c) {
  if (IsInvited(room, c)) return;
  // New names go to the back, so the front is the oldest; it makes way for the 33rd.
  if (room.Invited.size() >= kMaxInvites) room.Invited.erase(room.Invited.begin());
  room.Invited.push_back(ToUpper(c.NickName));
}

void ForgetInvite(RoomRecord& room, const ClientRecord& c) {
  std::erase(room.Invited, ToUpper(c.NickName));
}

// True means the message must not be delivered and the sender has had the numeric.
bool RefuseRoomMessage(Server& server, int slot, int room, std::string_view name) {
  if (!RoomPowersOn(server)) return false;
  const RoomRecord& r = server.st.Rooms[room];
  const Power power = PowerIn(server, slot, room);
  // A lambda so that the mask is built and matched only when the tests before it have not already
  // decided.
  auto banned = [&] {
    if (r.Bans.empty()) return false;
    const std::string mask = MemberMask(server.st.ChatClients[slot]);
    return std::any_of(r.Bans.begin(), r.Bans.end(),
                       [&](const std::string& ban) { return MaskMatches(ban, mask); });
  };
  // "n" stops senders outside the room; "m" and the bans stop members without any status. A voiced
  // member, host or owner may speak even if a ban matches.
  const bool refused = (power == Power::Outsider && HasMode(r, 'n')) ||
                       (power == Power::None && (HasMode(r, 'm') || banned()));
  if (!refused) return false;
  server.LogDebug("** Message to " + std::string(name) + " refused by its modes");
  SendNumeric(server, slot, numeric::kCannotSend, std::string(name));
  return true;
}

bool RefuseWhisper(Server& server, int slot, int room, std::string_view name) {
  if (!RoomPowersOn(server) || !HasMode(server.st.Rooms[room], 'w')) return false;
  // Being voiced is not enough here: under "w" only hosts and owners may whisper.
  if (PowerIn(server, slot, room) >= Power::Host) return false;
  server.LogDebug("** Whisper in " + std::string(name) + " refused by its modes");
  SendNumeric(server, slot, numeric::kNoWhispers, std::string(name));
  return true;
}

}  // namespace tarvelon
