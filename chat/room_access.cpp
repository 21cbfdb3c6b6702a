// ACCESS: a room's list of who is owner, host or voiced at JOIN, who is let
// in and who is kept out.

#include "chat/room_access.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "chat/chat_line.h"
#include "chat/member_status.h"
#include "chat/room_modes.h"
#include "chat/room_numerics.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

// Counted over all levels together, not per level.
constexpr size_t kMaxEntries = 64;
constexpr size_t kMaxReason = 255;
constexpr int32_t kMaxMinutes = 999999;

struct LevelName {
  AccessLevel level;
  std::string_view name;
};
// ParseLevel and NameOf both search this table, so a new AccessLevel needs a row here; without one
// it cannot be typed and is listed with an empty name.
constexpr LevelName kLevels[] = {
    {AccessLevel::Owner, "OWNER"}, {AccessLevel::Host, "HOST"}, {AccessLevel::Voice, "VOICE"},
    {AccessLevel::Grant, "GRANT"}, {AccessLevel::Deny, "DENY"},
};

std::optional<AccessLevel> ParseLevel(std::string_view word) {
  for (const LevelName& l : kLevels) {
    if (EqualsNoCase(l.name, word)) return l.level;
  }
  return std::nullopt;
}

std::string_view NameOf(AccessLevel level) {
  for (const LevelName& l : kLevels) {
    if (l.level == level) return l.name;
  }
  return "";
}

// Owners keep the OWNER and HOST entries, hosts the others.
bool MayKeep(Power power, AccessLevel level) {
  const bool ownersOnly = level == AccessLevel::Owner || level == AccessLevel::Host;
  return power >= (ownersOnly ? Power::Owner : Power::Host);
}

// Expires is in Unix seconds and 0 marks an entry that never runs out. An entry whose time equals
// `now` is already gone. No timer does this: HandleAccess and AccessFor call it before they read
// the list.
void DropExpired(RoomRecord& room, int64_t now) {
  std::erase_if(room.Access, [&](const AccessEntry& e) { return e.Expires != 0 && e.Expires <= now; });
}

// Minutes is the duration given at ADD, not the time left. The reason stands last behind ":"
// because it may hold spaces.
std::string EntryParams(const RoomRecord& room, const AccessEntry& e) {
  return room.Name + " " + std::string(NameOf(e.Level)) + " " + e.Mask + " " +
         std::to_string(e.Minutes) + " " + e.Setter + " :" + e.Reason;
}

// Checks mask, minutes, duplicates and room in the list, in that order, and stores nothing until
// all have passed; each failure sends one numeric and ends the command.
void Add(Server& server, int slot, RoomRecord& room, AccessLevel level, const ChatLine& line) {
  const std::string mask = CompleteMask(line.Word(4));
  // Emptiness is tested on the word as typed, the length on the completed mask, which is what gets
  // stored.
  if (line.Word(4).empty() || mask.size() > kMaxMaskLength) {
    SendNumeric(server, slot, numeric::kBadValue, room.Name);
    return;
  }
  int32_t minutes = 0;
  size_t reasonAt = 5;
  // Minutes are optional: a word 5 that starts with ":" is already the reason, and minutes stay 0.
  // With "ADD DENY mask 30 :spam" word 5 is 30 and the reason starts at word 6; with "ADD DENY
  // mask :spam" it starts at word 5.
  if (line.P() >= 5 && !line.Word(5).starts_with(":")) {
    const std::string_view w = line.Word(5);
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), minutes);
    // from_chars stops at the first non-digit without an error, so the end must be compared too:
    // "30m" parses as 30 but leaves "m" and is refused.
    if (ec != std::errc() || end != w.data() + w.size() || minutes < 0 || minutes > kMaxMinutes) {
      SendNumeric(server, slot, numeric::kBadValue, room.Name);
      return;
    }
    reasonAt = 6;
  }
  for (const AccessEntry& e : room.Access) {
    // Only the same level counts as a duplicate, so one mask may stand under both GRANT and DENY.
    // The old entry keeps its minutes and reason; to change them it has to be deleted first.
    if (e.Level == level && EqualsNoCase(e.Mask, mask)) {
      SendNumeric(server, slot, numeric::kDuplicateAccess,
                  room.Name + " " + std::string(NameOf(level)) + " " + mask);
      return;
    }
  }
  // HandleAccess has dropped the expired entries by now, so they take up no room here.
  if (room.Access.size() >= kMaxEntries) {
    SendNumeric(server, slot, numeric::kTooManyAccess, room.Name);
    return;
  }
  AccessEntry entry;
  entry.Level = level;
  entry.Mask = mask;
  entry.Minutes = minutes;
  // 5 minutes become now + 300 seconds; 0 stays 0 and so never expires.
  entry.Expires = minutes == 0 ? 0 : UnixTimeNow() + int64_t{minutes} * 60;
  entry.Setter = server.st.ChatClients[slot].NickName;
  entry.Reason = line.P() >= static_cast<int>(reasonAt) ? line.Rest(reasonAt) : "";
  // The min lets resize only shorten; a longer reason is cut to 255 bytes.
  entry.Reason.resize(std::min(entry.Reason.size(), kMaxReason));
  room.Access.push_back(entry);
  server.LogDebug("** ACCESS " + room.Name + " ADD " + std::string(NameOf(level)) + " " + mask);
  SendNumeric(server, slot, numeric::kAccessAdded, EntryParams(room, entry));
}

void Delete(Server& server, int slot, RoomRecord& room, AccessLevel level, std::string_view given) {
  const std::string mask = CompleteMask(given);
  const std::string params = room.Name + " " + std::string(NameOf(level)) + " " + mask;
  // Add refuses a second entry with the same level and mask, so the first match is the one to
  // remove.
  auto found = std::find_if(room.Access.begin(), room.Access.end(), [&](const AccessEntry& e) {
    return e.Level == level && EqualsNoCase(e.Mask, mask);
  });
  // A missing mask gets the same reply as one that is not on the list.
  if (given.empty() || found == room.Access.end()) {
    SendNumeric(server, slot, numeric::kUnknownAccess, params);
    return;
  }
  room.Access.erase(found);
  SendNumeric(server, slot, numeric::kAccessDeleted, params);
}

// Shows entries of every level, also to a host who may not change the OWNER and HOST ones. The
// start and end numerics go out even for an empty list.
void List(Server& server, int slot, const RoomRecord& room) {
  SendNumeric(server, slot, numeric::kAccessStart, room.Name);
  for (const AccessEntry& e : room.Access) {
    SendNumeric(server, slot, numeric::kAccessEntry, EntryParams(room, e));
  }
  SendNumeric(server, slot, numeric::kAccessEnd, room.Name);
}

// CLEAR [level]: the entries of that level, or all those the sender keeps.
void Clear(Server& server, int slot, RoomRecord& room, Power power,
           std::optional<AccessLevel> level) {
  std::erase_if(room.Access, [&](const AccessEntry& e) {
    // Without a level, a host's CLEAR removes VOICE, GRANT and DENY but leaves OWNER and HOST
    // entries standing. The reply says "*" in either case.
    return (!level || e.Level == *level) && MayKeep(power, e.Level);
  });
  SendNumeric(server, slot, numeric::kAccessCleared,
              room.Name + " " + std::string(level ? NameOf(*level) : "*"));
}

}  // namespace

// Settles room, power, action and level in that order before anything is changed, so Add, Delete
// and Clear can rely on a known level the sender may keep. "ACCESS <room>" alone means LIST.
void HandleAccess(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string name(line.Word(1));
  if (!server.RoomExists(name)) {
    SendNumeric(server, slot, numeric::kNoSuchRoom, name);
    return;
  }
  const int roomIndex = server.FindRoom(name);
  RoomRecord& room = server.st.Rooms[roomIndex];
  DropExpired(room, UnixTimeNow());
  const Power power = PowerIn(server, slot, roomIndex);
  const std::string action = line.P() >= 2 ? ToUpper(line.Word(2)) : "LIST";
  // Even LIST needs a host, so ordinary members cannot read masks and reasons.
  if (power < Power::Host) {
    SendNumeric(server, slot, numeric::kAccessRefused, room.Name);
    return;
  }
  if (action == "LIST") {
    List(server, slot, room);
    return;
  }
  const std::optional<AccessLevel> level = ParseLevel(line.Word(3));
  // CLEAR with no level covers all the sender keeps, whereas CLEAR with an unknown word goes on to
  // the bad-level reply; an empty `level` alone could not tell the two apart.
  if (action == "CLEAR" && line.Word(3).empty()) {
    Clear(server, slot, room, power, std::nullopt);
    return;
  }
  // Tested before the level, so a mistyped action is reported as such even when no level follows
  // it.
  if (action != "ADD" && action != "DELETE" && action != "CLEAR") {
    SendNumeric(server, slot, numeric::kBadCommand, room.Name);
    return;
  }
  if (!level) {
    SendNumeric(server, slot, numeric::kBadLevel, room.Name);
    return;
  }
  if (!MayKeep(power, *level)) {
    SendNumeric(server, slot, numeric::kAccessRefused, room.Name);
    return;
  }
  if (action == "ADD") {
    Add(server, slot, room, *level, line);
  } else if (action == "DELETE") {
    Delete(server, slot, room, *level, line.Word(4));
  } else {
    Clear(server, slot, room, power, level);
  }
}

// Reads the whole list rather than stopping at the first match, so the order of entries does not
// matter. A joiner matched by both VOICE and DENY gets status Voice, letIn true and denied false.
AccessVerdict AccessFor(Server& server, int room, const ClientRecord& joiner) {
  AccessVerdict verdict;
  RoomRecord& r = server.st.Rooms[room];
  // The default verdict gives no status and neither lets in nor denies, so the other join rules
  // decide alone.
  if (!RoomPowersOn(server) || r.Access.empty()) return verdict;
  DropExpired(r, UnixTimeNow());
  const std::string mask = MemberMask(joiner);
  bool deny = false;
  for (const AccessEntry& e : r.Access) {
    if (!MaskMatches(e.Mask, mask)) continue;
    switch (e.Level) {
      case AccessLevel::Deny:
        deny = true;
        // Continues the loop, skipping the letIn below; the `break` of the other cases only leaves
        // the switch and reaches it.
        continue;
      case AccessLevel::Owner:
        verdict.status = MemberStatus::Owner;
        break;
      case AccessLevel::Host:
        // max keeps a higher status from an earlier entry; Owner is assigned outright because
        // nothing outranks it.
        verdict.status = std::max(verdict.status, MemberStatus::Host);
        break;
      case AccessLevel::Voice:
        verdict.status = std::max(verdict.status, MemberStatus::Voice);
        break;
      case AccessLevel::Grant:
        break;
    }
    verdict.letIn = true;
  }
  verdict.denied = deny && !verdict.letIn;
  return verdict;
}

}  // namespace tarvelon
