/*
 * Converts text between Windows code page 1252 and UTF-8, with Unicode code points as the step in
 * between. One direction looks up each byte's character and encodes it; the other decodes a
 * sequence and searches for the byte that stands for it. Both use the same table for 80..9F, so
 * every byte string survives a trip to UTF-8 and back. The reverse is lossy: malformed input and
 * characters outside the code page become '?'.
 */
#include "gateway/charset.h"

#include <array>
#include <cstdint>

namespace tarvelon::gateway {
namespace {

// The characters of bytes 80..9F; the rest of the code page is Latin-1.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char32_t CharacterOf(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : byte;
}

// Returns -1 when no byte stands for the character. Code points 80..9F must go through the table:
// U+0081 is listed and gives 0x81, but U+0080 is not and gives -1. U+20AC is found at index 0 and
// gives 0x80.
int ByteOf(char32_t character) {
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) {
    return static_cast<int>(character);
  }
  for (size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == character) return static_cast<int>(0x80 + i);
  }
  return -1;
}

// Three bytes are enough because the largest character in the table is U+2122; a code point above
// U+FFFF would be encoded wrongly. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at `at`; returns its length, or 0 when it is
// malformed (then one byte is skipped). Overlong forms and surrogates are
// malformed.
size_t DecodeOne(std::string_view s, size_t at, char32_t& out) {
  auto lead = static_cast<unsigned char>(s[at]);
  size_t length;
  char32_t c;
  // The smallest code point that needs this length; a lower result is an overlong form, as with C0
  // 80, which decodes to 0.
  char32_t least;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // Keeps the loop below from reading past the end when the last sequence is cut short.
  if (at + length > s.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(s[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return length;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char byte : bytes) AppendUtf8(out, CharacterOf(static_cast<unsigned char>(byte)));
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    char32_t c = 0;
    size_t length = DecodeOne(utf8, at, c);
    if (length == 0) {
      out += '?';
      ++at;
      continue;
    }
    int byte = ByteOf(c);
    // The sign is tested on the int, since a byte from 0x80 up may turn negative once it is a
    // char.
    out += byte < 0 ? '?' : static_cast<char>(byte);
    at += length;
  }
  return out;
}

}  // namespace tarvelon::gateway
