#include "net/charset.h"

#include "core/windows1252.h"

namespace tarvelon::gateway {
namespace {

// Decodes one UTF-8 sequence at `at`; returns its length, or 0 when it is
// malformed (then one byte is skipped). Overlong forms and surrogates are
// malformed.
size_t DecodeOne(std::string_view s, size_t at, char32_t& out) {
  auto lead = static_cast<unsigned char>(s[at]);
  size_t length;
  char32_t c;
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

std::string Cp1252ToUtf8(std::string_view bytes) { return Utf8FromWindows1252(bytes); }

// Unlike the terminals' conversion, malformed text is not taken byte for
// byte: what arrives from a browser is UTF-8 or nothing.
std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    char32_t c = 0;
    size_t length = DecodeOne(utf8, at, c);
    out += length == 0 ? '?' : Windows1252OfCodePoint(c);
    at += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace tarvelon::gateway
