#pragma once

// The engine's text is Windows-1252 bytes; browsers speak UTF-8. These two
// conversions are the whole character mapping of the text WebSocket mode.

#include <string>
#include <string_view>

namespace tarvelon::gateway {

// Each byte as its character in UTF-8 (core/windows1252.h: the five bytes
// the code page leaves undefined stand for the C1 controls of the same value).
std::string Cp1252ToUtf8(std::string_view bytes);

// Each character as its Windows-1252 byte; a character the code page does
// not have, and a malformed UTF-8 sequence, become "?".
std::string Utf8ToCp1252(std::string_view utf8);

}  // namespace tarvelon::gateway
