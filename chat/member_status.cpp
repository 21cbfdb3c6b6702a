/*
 * Ranks what a client may do in a room, and compares wildcard masks with text. PowerIn turns a
 * client's record into a Power, MayActOn weighs two of them, and SetMemberStatus changes the
 * stored status and tells Services. StatusMark goes blank under strictDialect, but PowerIn and
 * MayActOn don't look at that setting, so a caller that depends on it must ask RoomPowersOn
 * itself.
 */
#include "chat/member_status.h"

#include <vector>

#include "chat/chat_line.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

bool RoomPowersOn(const Server& server) { return !server.extended().strictDialect; }

bool RoomPowersFilter(const Server& server, const ChatLine&) { return RoomPowersOn(server); }

std::string_view StatusMark(const Server& server, const ClientRecord& member) {
  if (!RoomPowersOn(server)) return "";
  switch (member.RoomStatus) {
    case MemberStatus::Owner:
      return ".";
    case MemberStatus::Host:
      return "@";
    case MemberStatus::Voice:
      return "+";
    case MemberStatus::None:
      break;
  }
  return "";
}

Power PowerIn(const Server& server, int slot, int room) {
  const ClientRecord& c = server.st.ChatClients[slot];
  if (c.IsStaff) return Power::Staff;
  if (room == 0 || c.RoomOID != room || c.RoomName.empty()) return Power::Outsider;
  // The cast relies on MemberStatus and Power using the same numbers for None to Owner;
  // renumbering one of them alone would shift everyone's rights.
  return static_cast<Power>(static_cast<int>(c.RoomStatus));
}

bool MayActOn(Power actor, Power target) {
  switch (actor) {
    case Power::Staff:
      return true;
    case Power::Owner:
      return target < Power::Staff;
    case Power::Host:
      return target < Power::Owner;
    default:
      return false;
  }
}

void SetMemberStatus(Server& server, int slot, MemberStatus status) {
  ClientRecord& c = server.st.ChatClients[slot];
  // Setting the status a member already has sends Services nothing.
  if (c.RoomStatus == status) return;
  c.RoomStatus = status;
  server.services().ClientRoomChanged(slot);
}

std::string CompleteMask(std::string_view mask) {
  std::string m(mask);
  const size_t bang = m.find('!');
  const size_t at = m.find('@');
  if (bang == std::string::npos && at == std::string::npos) return m + "!*@*";
  // "troll@host" becomes "*!troll@host", and in the next case "a!b" becomes "a!b@*".
  if (bang == std::string::npos) return "*!" + m;
  if (at == std::string::npos) return m + "@*";
  return m;
}

bool MaskMatches(std::string_view mask, std::string_view text) {
  // Iterative wildcard match: the last "*" seen takes one more character
  // whenever the rest fails, so the cost stays within mask × text.
  size_t m = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (m < mask.size() && (mask[m] == '?' || UpperChar(mask[m]) == UpperChar(text[t]))) {
      ++m;
      ++t;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Go back to just after the star and let it swallow one more character. With "a*c" and
      // "abcc" the star first takes "b", the first c leaves text over, and the retry with "bc"
      // matches.
      m = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::string MemberMask(const ClientRecord& c) { return c.NickName + "!" + c.Ident; }

}  // namespace tarvelon
