/*
 * Pairs each reply code with its fixed closing text, so that handlers such as Change and
 * ChangeTopic name a reply and SendNumeric receives it with the words that vary. Where the text is
 * empty, the caller supplies everything after the code: SendEntry, for one, writes the " :" and
 * the value itself. The constants hold no state, and being inline they can be included by several
 * sources without clashing.
 */
#pragma once

#include "chat/ircx_extension.h"

// The numeric replies of the room powers (RFC 2812 and the IRCX draft),
// sent with SendNumeric to clients of every dialect.
namespace tarvelon::numeric {
inline constexpr Numeric kInviting{"341", ""};
inline constexpr Numeric kBanEntry{"367", ""};
inline constexpr Numeric kCannotSend{"404", "Cannot send to channel"};
inline constexpr Numeric kNotInRoom{"441", "They aren't on that channel"};
// ChangeTopic sends this to an outsider. HandlePart writes its own 442 line with the same words,
// so a new text here does not reach PART.
inline constexpr Numeric kYouAreNotIn{"442", "You're not on that channel"};
inline constexpr Numeric kAlreadyIn{"443", "is already on channel"};
inline constexpr Numeric kRoomFull{"471", "Cannot join channel (+l)"};
inline constexpr Numeric kUnknownMode{"472", "is unknown mode char to me"};
inline constexpr Numeric kBanned{"474", "Cannot join channel (+b)"};
inline constexpr Numeric kBanListFull{"478", "Channel ban list is full"};
inline constexpr Numeric kNotStaff{"481", "Permission Denied- You're not an IRC operator"};
inline constexpr Numeric kNotHost{"482", "You're not channel operator"};
inline constexpr Numeric kNotOwner{"485", "You're not channel owner"};
inline constexpr Numeric kNoWhispers{"923", "Does not permit whispers"};
}  // namespace tarvelon::numeric

// The IRCX draft's PROP and LISTX replies.
namespace tarvelon::numeric {
inline constexpr Numeric kListxStart{"811", "Start of ListX"};
inline constexpr Numeric kListxEntry{"812", ""};
inline constexpr Numeric kListxTruncated{"816", "Truncation of ListX"};
inline constexpr Numeric kListxEnd{"817", "End of ListX"};
// The text stays empty because the value ends the line; a secret property's entry stops after its
// name.
inline constexpr Numeric kPropEntry{"818", ""};
inline constexpr Numeric kPropEnd{"819", "End of properties"};
inline constexpr Numeric kBadProperty{"905", "Bad property specified"};
inline constexpr Numeric kBadValue{"906", "Bad value specified"};
inline constexpr Numeric kNoPermission{"908", "No permissions to perform command"};
}  // namespace tarvelon::numeric

// The IRCX draft's ACCESS replies.
namespace tarvelon::numeric {
inline constexpr Numeric kAccessAdded{"801", ""};
inline constexpr Numeric kAccessDeleted{"802", ""};
inline constexpr Numeric kAccessStart{"803", "Start of access entries"};
inline constexpr Numeric kAccessEntry{"804", ""};
inline constexpr Numeric kAccessEnd{"805", "End of access entries"};
inline constexpr Numeric kAccessCleared{"820", "Clear"};
inline constexpr Numeric kBadCommand{"900", "Bad command"};
inline constexpr Numeric kBadLevel{"903", "Bad level"};
// JoinRoom spells out its 913 line itself, so the wording of a refused JOIN is kept there as well.
inline constexpr Numeric kAccessRefused{"913", "No access"};
inline constexpr Numeric kDuplicateAccess{"914", "Duplicate access entry"};
inline constexpr Numeric kUnknownAccess{"915", "Unknown access entry"};
inline constexpr Numeric kTooManyAccess{"916", "Too many access entries"};
}  // namespace tarvelon::numeric
