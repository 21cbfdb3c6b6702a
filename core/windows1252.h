#pragma once

// Windows-1252, the engine's text, and Unicode, what terminals and widgets
// show. Bytes 0x00..0x7F and 0xA0..0xFF are the code points of the same
// number; 0x80..0x9F map through one table, whose five unassigned bytes pass
// through as the control characters of the same number.

#include <string>
#include <string_view>

namespace tarvelon {

// The code point of one Windows-1252 byte.
char32_t CodePointOfWindows1252(unsigned char byte);
// The byte of a code point, or '?' when Windows-1252 has none.
char Windows1252OfCodePoint(char32_t codePoint);

// For terminals: Windows-1252 bytes as UTF-8 and back. Text that is not
// valid UTF-8 is taken byte for byte as Windows-1252.
std::string Utf8FromWindows1252(std::string_view bytes);
std::string Windows1252FromUtf8(std::string_view text);
// The same conversion appended to `out`, and the length it appends.
void AppendUtf8FromWindows1252(std::string& out, std::string_view bytes);
size_t Utf8LengthOfWindows1252(std::string_view bytes);

}  // namespace tarvelon
