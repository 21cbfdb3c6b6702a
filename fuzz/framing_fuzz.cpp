// The line framing: arrivals cut into lines, the stream assembler, and the
// redaction of lines for the debug log.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/framing.h"
#include "core/text.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what);
  std::abort();
}

void CheckFrame(std::string_view text) {
  size_t kept = 0;
  for (const std::string& line : tarvelon::FrameArrival(text)) {
    if (line.find_first_of("\r\n\x16") != std::string::npos) Broken("a line kept a break");
    kept += line.size();
  }
  size_t expected = 0;
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\x16') ++expected;
  }
  if (kept != expected) Broken("framing lost or added bytes");
}

void CheckRedaction(std::string_view text) {
  for (const std::string& line : tarvelon::FrameArrival(text)) {
    std::string shown = tarvelon::RedactLine(line);
    if (!std::string_view(line).starts_with(shown)) Broken("a redacted line is not a prefix");
    std::vector<std::string_view> words = tarvelon::SplitWords(line);
    std::string command = tarvelon::ToUpper(words[0]);
    // The words the interpreter would take, beyond those kept, never show.
    size_t keptWords = command == "OPER" || command == "JOIN" || command == "CREATE" ? 2
                       : command == "AUTH"                                             ? 3
                       : command == "PASS"                                             ? 1
                                                                                       : words.size();
    if (tarvelon::SplitWords(shown).size() > keptWords) Broken("a key reached the log");
  }
  std::string traffic = tarvelon::RedactTraffic(text);
  size_t breaks = 0;
  for (char c : text) breaks += c == '\n';
  size_t shownBreaks = 0;
  for (char c : traffic) shownBreaks += c == '\n';
  if (breaks != shownBreaks) Broken("the redacted traffic changed its line breaks");
}

// Feeds the stream in pieces cut at the bytes of `cuts`; what comes out, and
// the rest, must be the stream itself.
void CheckAssembler(std::string_view stream, std::string_view cuts) {
  tarvelon::LineAssembler assembler;
  std::string out;
  size_t at = 0;
  for (size_t i = 0; at < stream.size(); ++i) {
    size_t n = cuts.empty() ? stream.size() : 1 + static_cast<unsigned char>(cuts[i % cuts.size()]);
    std::string_view piece = stream.substr(at, n);
    at += piece.size();
    std::string complete = assembler.Feed(piece);
    if (!complete.empty() && complete.back() != '\n') Broken("a complete text lacks its LF");
    out += complete;
    if (out.size() + assembler.RestSize() != at) {
      Broken("the assembler lost bytes");
    }
  }
  out += assembler.TakeRest();
  if (out != stream) Broken("the assembler changed the stream");
  if (assembler.HasRest()) Broken("a rest remained after TakeRest");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckFrame(input);
  CheckRedaction(input);
  // The first bytes, up to a byte 0, choose where the stream is cut.
  size_t split = input.find('\0');
  if (split == std::string_view::npos || split > 16) {
    CheckAssembler(input, {});
  } else {
    CheckAssembler(input.substr(split + 1), input.substr(0, split));
  }
  return 0;
}
