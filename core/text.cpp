/*
 * Provides the text rules shared by the server: case folding, splitting, checks of names, and
 * wording for display. Text is handled byte by byte as Windows-1252, so a length is a number of
 * bytes and one byte is one character. The functions that ignore case all go through UpperChar and
 * its table, so comparisons agree with index keys made by ToUpper.
 */
#include "core/text.h"

#include <array>
#include <ctime>

#include "core/records.h"

namespace tarvelon {

namespace {

// Upper-case mapping of Windows-1252, as Unicode upper-casing gives it for
// every letter whose capital exists in the code page.
constexpr std::array<unsigned char, 256> MakeUpperTable() {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c - 32);
  table[0x9A] = 0x8A;  // š Š
  table[0x9C] = 0x8C;  // œ Œ
  table[0x9E] = 0x8E;  // ž Ž
  table[0xFF] = 0x9F;  // ÿ Ÿ
  // Accented small letters sit 32 above their capitals, so 0xE9 (é) becomes 0xC9 (É).
  for (int c = 0xE0; c <= 0xFE; ++c) {
    if (c != 0xF7) table[c] = static_cast<unsigned char>(c - 32);  // not ÷
  }
  return table;
}
constexpr auto kUpper = MakeUpperTable();

// MaskIP substitution: "." becomes the separator letter and a 0, then every
// digit becomes its three-character code.
constexpr char kMaskSeparator = 'F';
// Indexed by the digit's value, so the order of the entries is part of the mask.
constexpr std::array<const char*, 10> kMaskDigitCodes = {
    "E4A", "B1D", "F07", "A9C", "D36", "C8B", "9EF", "B52", "E1C", "AD4"};

}  // namespace

// The index must be unsigned: where char is signed, a byte above 0x7F would give a negative index.
char UpperChar(char c) { return static_cast<char>(kUpper[static_cast<unsigned char>(c)]); }

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Splits at each single space, so "a  b" gives "a", "" and "b", and an empty line gives one empty
// word. The result thus has at least one entry. The words are views into `line`, which must
// outlive them.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (true) {
    size_t space = line.find(' ', start);
    if (space == std::string_view::npos) {
      words.push_back(line.substr(start));
      return words;
    }
    words.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

// Also changes its argument by removing one leading colon. With a space as delimiter, ":a b"
// becomes "a b" and the result is "b"; without the delimiter the whole remaining text comes back.
std::string TextAfter(std::string& text, std::string_view delimiter) {
  if (!text.empty() && text.front() == ':') text.erase(0, 1);
  size_t at = text.find(delimiter);
  if (at == std::string::npos) return text;
  return text.substr(at + delimiter.size());
}

// An empty nickname passes, so callers that need a name must test for that themselves.
bool IsValidNick(std::string_view nick, const ServerOptions& options) {
  static constexpr std::string_view kForbidden = "'\\\"!\xA3$%^&*+=;:()#@/?<>,|.";
  if (nick.find_first_of(kForbidden) != std::string_view::npos) return false;
  static constexpr std::string_view kReserved[] = {"ADMIN",    "SYSOP",    "HELPOP",
                                                   "SERVICES", "-SERVICES-", "NICKSERV",
                                                   "MEMOSERV", "GATEKEEPER"};
  // Reserved words are matched as prefixes in any case, so "Administrator" is refused for its
  // first five letters.
  for (auto prefix : kReserved) {
    if (StartsWithNoCase(nick, prefix)) return false;
  }
  // The empty test is needed because an empty text is found in every nickname, which would refuse
  // them all. Unlike the reserved words, the server names are matched anywhere and with their
  // exact case.
  if (!options.ShortChat.empty() && nick.find(options.ShortChat) != std::string_view::npos) {
    return false;
  }
  if (!options.ShortDir.empty() && nick.find(options.ShortDir) != std::string_view::npos) {
    return false;
  }
  return true;
}

// Accepts "#room" and "%#room" but not "#%room".
bool IsRoomName(std::string_view text) {
  if (text.starts_with("%#")) return true;
  return text.starts_with("#") && !text.starts_with("#%");
}

bool IsVisibleName(std::string_view name) {
  for (char ch : name) {
    // As a signed char, a letter above 0x7F would be negative and fail the test for control
    // characters.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) return false;
    switch (byte) {
      case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D:  // unassigned
      case 0xA0: case 0xAD:                                    // invisible
        return false;
      default:
        break;
    }
  }
  return true;
}

bool NameWithinLimit(std::string_view name, int limit) {
  // The limit must not be negative, since the cast would turn it into a huge size and let every
  // length through.
  return name.size() <= static_cast<size_t>(limit) && IsVisibleName(name);
}

std::string CutToLimit(std::string_view text, int limit) {
  return std::string(text.substr(0, static_cast<size_t>(limit)));
}

std::string LevelLetter(int32_t level) {
  switch (level) {
    case 0: return "U";
    case 1:
    case 2: return "G";
    case 3: return "S";
    case 4: return "A";
    default: return "";
  }
}

std::string ProtocolName(int32_t ircVers) {
  switch (ircVers) {
    case kIRC8: return "IRC8";
    case kIRC7: return "IRC7";
    case kIRC5: return "IRC5";
    case kIRCX: return "IRCX";
    default: return "Unknown";
  }
}

// Splits at "!" and gives a version only for exactly two parts: "MSN-OCX!7.0" becomes "MSN Chat
// Control, version #7.0". One part, or three and more, ends in "unknown version".
std::string ClientVersionText(std::string_view clientVers) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t bang = clientVers.find('!', start);
    // The last part has no "!" after it; npos as the length takes the rest of the text.
    parts.push_back(clientVers.substr(start, bang == std::string_view::npos ? bang : bang - start));
    if (bang == std::string_view::npos) break;
    start = bang + 1;
  }
  std::string upper = ToUpper(parts[0]);
  std::string name;
  if (upper == "MSN-OCX") {
    name = "MSN Chat Control";
  } else if (upper == "MSN-ADM" || upper == "MSN-ADMIN") {
    name = "MSN Chat Admin Client";
  } else if (upper == "MIRC") {
    name = "mIRC";
  } else {
    name = std::string(parts[0]);
  }
  if (parts.size() == 2) return name + ", version #" + std::string(parts[1]);
  return name + ", unknown version";
}

std::string MaskIP(std::string_view dottedAddress) {
  std::string out;
  out.reserve(dottedAddress.size() * 4);
  auto appendDigit = [&out](char digit) { out += kMaskDigitCodes[digit - '0']; };
  // An IPv6 address such as ::1 is masked as 0::1 (AddressAsWord): a word of
  // a line, as the ident is in WHO and WHOIS, must not start with ':'.
  if (dottedAddress.starts_with(':')) appendDigit('0');
  for (char c : dottedAddress) {
    if (c == '.') {
      out += kMaskSeparator;
      appendDigit('0');
    } else if (c >= '0' && c <= '9') {
      appendDigit(c);
    } else {
      // Colons and the letters of an IPv6 address pass through unchanged.
      out += c;
    }
  }
  return out;
}

int64_t UnixTimeNow() { return static_cast<int64_t>(std::time(nullptr)); }

int BoolToCheck(bool flag) { return flag ? 1 : 0; }
// Only 1 means true; any other value, 2 or -1 included, is false.
bool CheckToBool(int value) { return value == 1; }

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` would match without moving forward, and the loop below would not end.
  if (from.empty()) return;
  size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t last = 0;
  while (at != std::string::npos) {
    out.append(text, last, at - last);
    out.append(to);
    // The search goes on after the match in the old text, so inserted text is not searched again:
    // replacing "a" by "aa" in "aba" gives "aabaa".
    last = at + from.size();
    at = text.find(from, last);
  }
  out.append(text, last, std::string::npos);
  text = std::move(out);
}

std::string RemoveChars(std::string_view text, std::string_view chars) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (chars.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

}  // namespace tarvelon
