// LISTX: the IRCX draft's room list, with modes, member counts and limits,
// filtered by query terms.

#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/member_status.h"
#include "chat/name_lists.h"
#include "chat/room_modes.h"
#include "chat/room_numerics.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

// Room names and query terms count together towards this limit.
constexpr size_t kMaxTerms = 8;

// Takes the text only if the whole of it is a number from 0 up: an empty text, "12a", "-3" and a
// value too large for 64 bits all give nullopt.
std::optional<int64_t> Number(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// One query term of the draft, or a room named outright.
struct Term {
  char kind = 0;  // '<' '>' members; 'c' 'C' created less/more than minutes
                  // ago; 'N' 'T' 'S' name, topic, subject mask; 'R' registered;
                  // 0 a room's name
  int64_t number = 0;
  // The mask of N, T and S, the "0" or "1" of R, or the room's name for kind 0; the numeric kinds
  // leave it empty.
  std::string text;
};

// Nullopt means a term with a known start and a bad value, such as "<abc" or "R=2". A word of no
// known form, a lone "<" included, is taken as a room's name.
std::optional<Term> ParseTerm(std::string_view word) {
  Term t;
  if ((word.starts_with("<") || word.starts_with(">")) && word.size() > 1) {
    t.kind = word[0];
    auto n = Number(word.substr(1));
    if (!n) return std::nullopt;
    t.number = *n;
  } else if ((word.starts_with("C<") || word.starts_with("C>")) && word.size() > 2) {
    // The kind is a single character, so its case carries the direction: "C<10" becomes 'c' with
    // 10, "C>10" becomes 'C' with 10.
    t.kind = word[1] == '<' ? 'c' : 'C';
    auto n = Number(word.substr(2));
    if (!n) return std::nullopt;
    t.number = *n;
  } else if (word.size() >= 2 && word[1] == '=' && std::string_view("NTSR").find(word[0]) !=
                                                       std::string_view::npos) {
    t.kind = word[0];
    t.text = std::string(word.substr(2));
    if (t.kind == 'R' && t.text != "0" && t.text != "1") return std::nullopt;
  } else {
    t.text = std::string(word);
  }
  return t;
}

bool Matches(const RoomRecord& room, const Term& t, int64_t now) {
  // The creation time is kept as text. One that can't be read counts as now, which makes the room
  // 0 seconds old: it passes C<5 and fails C>5.
  const int64_t created = Number(room.CreationTime).value_or(now);
  switch (t.kind) {
    case '<':
      return room.Members < t.number;
    case '>':
      return room.Members > t.number;
    case 'c':
      // Terms count minutes and the clock seconds: for C<5 a room made 240 seconds ago matches, as
      // 240 < 300.
      return now - created < t.number * 60;
    case 'C':
      return now - created > t.number * 60;
    case 'N':
      return MaskMatches(t.text, room.Name);
    case 'T':
      return MaskMatches(t.text, room.Topic);
    case 'S':
      return MaskMatches(t.text, room.Subject);
    case 'R':
      return room.Registered == (t.text == "1");
    default:
      return EqualsNoCase(t.text, room.Name);
  }
}

}  // namespace

void HandleListx(Server& server, ChatLine& line) {
  const int slot = line.slot();
  // Terms are separated by commas or spaces; a last word that is a number
  // after other terms is the query limit.
  std::vector<std::string_view> words;
  for (size_t i = 1; i <= static_cast<size_t>(line.P()); ++i) {
    // One item more than the term limit, so that a query limit after eight terms in the same word
    // is still read.
    for (std::string_view w : ListItems(line.Word(i), kMaxTerms + 1)) words.push_back(w);
  }
  int64_t limit = 0;
  if (words.size() >= 2) {
    // "<10 20" lists at most 20 rooms with fewer than 10 members. A number standing alone stays in
    // the list and is taken as a room's name.
    if (auto n = Number(words.back())) {
      limit = *n;
      words.pop_back();
    }
  }
  std::vector<Term> queries, names;
  for (std::string_view w : words) {
    if (queries.size() + names.size() == kMaxTerms) break;
    auto term = ParseTerm(w);
    // A refused term is skipped and uses up none of the eight places.
    if (!term) continue;
    (term->kind == 0 ? names : queries).push_back(std::move(*term));
  }

  SendNumeric(server, slot, numeric::kListxStart, "");
  const int64_t now = UnixTimeNow();
  int64_t shown = 0;
  for (int i = 1; i <= server.st.RoomLimit(); ++i) {
    const RoomRecord& room = std::as_const(server.st.Rooms)[i];
    if (room.Name.empty()) continue;
    // A hidden room is passed over without a word, unless the asker is a member or staff.
    const bool hidden = ModeLetters(room).find_first_of("sp") != std::string_view::npos;
    if (hidden && PowerIn(server, slot, i) == Power::Outsider) continue;
    // Names are alternatives, so one match is enough, and with no names given every room passes.
    // The query terms below must all hold.
    bool named = names.empty();
    for (const Term& t : names) named = named || Matches(room, t, now);
    bool wanted = named;
    for (const Term& t : queries) wanted = wanted && Matches(room, t, now);
    if (!wanted) continue;
    // Tested once a further match is found, so the truncation notice means that something was left
    // out: with a limit of 2 and exactly two matches it isn't sent. A limit of 0 stands for none.
    if (limit > 0 && shown == limit) {
      SendNumeric(server, slot, numeric::kListxTruncated, "");
      break;
    }
    std::string modes = "+";
    for (char letter : ModeLetters(room)) {
      if (letter != 'k' && letter != 'l') modes += letter;  // modes without a parameter
    }
    SendNumeric(server, slot, numeric::kListxEntry,
                room.Name + " " + modes + " " + std::to_string(room.Members) + " " +
                    std::to_string(MemberLimit(room)) + " :" + room.Topic);
    ++shown;
  }
  server.LogDebug("** LISTX: " + std::to_string(shown) + " rooms");
  SendNumeric(server, slot, numeric::kListxEnd, "");
}

}  // namespace tarvelon
