/*
 * Converts text between Windows-1252 and UTF-8 by way of code points. Going out, each byte becomes
 * a code point that AppendUtf8 encodes; coming back, DecodeUtf8 takes the whole text first, and
 * one malformed sequence leaves all of it unconverted. Both directions share kHigh, so every byte
 * maps back to itself.
 */
#include "core/windows1252.h"

#include <optional>
#include <vector>

namespace tarvelon {

namespace {

// Bytes 0x80..0x9F; 0 marks the five unassigned ones.
constexpr char32_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Three bytes are the longest form because no Windows-1252 character lies above U+FFFF. 0x20AC
// becomes E2 82 AC.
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

// The code points of `text`, or nullopt when it is not valid UTF-8.
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> points;
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                    : (lead >> 3) == 0x1E ? 4 : 0;
    // A stray continuation byte gives length 0; a sequence cut off by the end fails here too,
    // before its bytes are read.
    if (length == 0 || i + length > text.size()) return std::nullopt;
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    points.push_back(c);
    i += length;
  }
  return points;
}

}  // namespace

char32_t CodePointOfWindows1252(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F && kHigh[byte - 0x80] != 0) return kHigh[byte - 0x80];
  return byte;
}

char Windows1252OfCodePoint(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i) {
    // A zero entry matches its own position, so U+0081 gives byte 0x81 back.
    if (kHigh[i] == c || (kHigh[i] == 0 && c == static_cast<char32_t>(0x80 + i))) {
      return static_cast<char>(0x80 + i);
    }
  }
  return '?';
}

std::string Utf8FromWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendUtf8FromWindows1252(out, bytes);
  return out;
}

void AppendUtf8FromWindows1252(std::string& out, std::string_view bytes) {
  for (unsigned char b : bytes) AppendUtf8(out, CodePointOfWindows1252(b));
}

size_t Utf8LengthOfWindows1252(std::string_view bytes) {
  size_t length = bytes.size();
  for (unsigned char b : bytes) {
    // Counts what AppendUtf8 adds beyond the first byte: 0xE9 takes two bytes in all, 0x80
    // (U+20AC) three.
    if (b >= 0x80) length += CodePointOfWindows1252(b) >= 0x800 ? 2 : 1;
  }
  return length;
}

std::string Windows1252FromUtf8(std::string_view text) {
  auto points = DecodeUtf8(text);
  if (!points) return std::string(text);
  std::string out;
  out.reserve(points->size());
  for (char32_t c : *points) out += Windows1252OfCodePoint(c);
  return out;
}

}  // namespace tarvelon
