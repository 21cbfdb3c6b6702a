#pragma once

// The server's WebSocket frames (RFC 6455 section 5.2), made straight into
// one buffer: final, unmasked, no extension (per-message deflate is never
// offered), a 2, 4 or 10 byte header before the payload.

#include <string>
#include <string_view>

namespace tarvelon::gateway {

inline constexpr unsigned char kTextFrame = 0x1;
inline constexpr unsigned char kBinaryFrame = 0x2;

// The header of one final frame of `opcode` carrying `payload` bytes.
void AppendFrameHeader(std::string& out, unsigned char opcode, size_t payload);

// One message per line of the engine's `text` (lines end in LF or CR LF;
// the line end is not sent): text frames carry the line as UTF-8, binary
// frames its Windows-1252 bytes as they are.
void AppendLineFrames(std::string& out, std::string_view text, bool utf8);

}  // namespace tarvelon::gateway
