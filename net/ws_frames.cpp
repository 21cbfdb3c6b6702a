/*
 * Turns engine text into WebSocket frames appended to the caller's buffer: AppendLineFrames cuts
 * out each line, has AppendFrameHeader write its header, then adds the line's bytes.
 */
#include "net/ws_frames.h"

#include "core/windows1252.h"

namespace tarvelon::gateway {
namespace {

bool IsAscii(std::string_view line) {
  for (unsigned char b : line) {
    if (b >= 0x80) return false;
  }
  return true;
}

}  // namespace

// A payload of 5 gives the length byte 5; 300 gives 126, 0x01, 0x2C; 70000 gives 127 and eight
// bytes, highest first.
void AppendFrameHeader(std::string& out, unsigned char opcode, size_t payload) {
  out += static_cast<char>(0x80 | opcode);
  if (payload < 126) {
    out += static_cast<char>(payload);
  } else if (payload <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(payload >> 8);
    out += static_cast<char>(payload & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((payload >> shift) & 0xFF);
  }
}

void AppendLineFrames(std::string& out, std::string_view text, bool utf8) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A line left empty still makes a frame, one without payload.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8 || IsAscii(line)) {
      AppendFrameHeader(out, utf8 ? kTextFrame : kBinaryFrame, line.size());
      out.append(line);
    } else {
      // The header goes out first, so this length must equal the number of bytes appended next.
      AppendFrameHeader(out, kTextFrame, Utf8LengthOfWindows1252(line));
      AppendUtf8FromWindows1252(out, line);
    }
  }
}

}  // namespace tarvelon::gateway
