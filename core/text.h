#pragma once

// Text rules shared by both servers. All text is Windows-1252 bytes; every
// case-insensitive operation goes through the one case table below.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon {

struct ServerOptions;

// --- Windows-1252 case table -------------------------------------------------
char UpperChar(char c);
std::string ToUpper(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// True when `text` starts with `prefix`, ignoring case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// --- Client lines --------------------------------------------------------------
// Words are the pieces between single spaces, empty words kept; the number of
// parameters P is words.size() - 1 (the number of spaces).
std::vector<std::string_view> SplitWords(std::string_view line);

// The trailing part of a line: a leading ":" is dropped from `text` itself,
// then everything after the first `delimiter`, or all of it when absent.
std::string TextAfter(std::string& text, std::string_view delimiter);

bool IsValidNick(std::string_view nick, const ServerOptions& options);
bool IsRoomName(std::string_view text);

// --- Input limits ----------------------------------------------------------------
// A nickname or room name is made of characters a reader sees: no control
// byte (below 0x20, 0x7F), none of the five bytes Windows-1252 leaves
// unassigned (81 8D 8F 90 9D, C1 controls once a browser's UTF-8 reads them),
// no no-break space (A0) or soft hyphen (AD), which would let one name pass
// for another. Every other Windows-1252 character stays.
bool IsVisibleName(std::string_view name);
// IsVisibleName, and at most `limit` bytes.
bool NameWithinLimit(std::string_view name, int limit);
// The first `limit` bytes of `text` (all of it when shorter).
std::string CutToLimit(std::string_view text, int limit);

// --- Names the dialects put into their lines -----------------------------------
std::string LevelLetter(int32_t level);
std::string ProtocolName(int32_t ircVers);
std::string ClientVersionText(std::string_view clientVers);

// The stable, reversible-looking but opaque form of an address used in idents.
std::string MaskIP(std::string_view dottedAddress);

// --- Small conversions --------------------------------------------------------
int64_t UnixTimeNow();
int BoolToCheck(bool flag);
bool CheckToBool(int value);
// Replaces every occurrence of `from` in `text` by `to`, left to right.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);
std::string RemoveChars(std::string_view text, std::string_view chars);

}  // namespace tarvelon
