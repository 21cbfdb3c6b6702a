#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvelon {

// The longest line taken from a client on any transport by default (the
// key line_length of tarvelon.toml), its CR LF included: the 512 bytes of IRC, and room for the MSN dialects' longest
// client lines, the AUTH lines of NTLM (an escaped type 3 message, whose
// UTF-16 names double in the escaping) and of GateKeeperPassport (with the
// client's tickets). A longer line is cut here; the rest of it is dropped.
inline constexpr size_t kMaxLineBytes = 2048;

// Cuts every line of `text` longer than `cap` (the last piece without a line
// end is a line too) to its first `cap` - 2 bytes and CR LF; returns how many
// were cut. `capped` gets the text only when some were; otherwise `text` goes
// on as it is.
int CapLines(std::string_view text, std::string& capped, size_t cap = kMaxLineBytes);

// Cuts the text of one arrival into lines: LF ends a line; whatever follows
// the last line break is a line too; empty pieces are skipped; byte 22, CR
// and LF are removed, so a piece of CRs alone becomes an empty line.
std::vector<std::string> FrameArrival(std::string_view text);

// A line as the debug log may show it, so passwords, keys and
// authentication answers never reach a log: an OPER line ends after its user
// name, AUTH after its package and sequence, JOIN after the room, CREATE
// after its first word, PASS after the command. The command is found however
// it is spelled (blanks or a ":prefix" before it, tabs after it, any case);
// every word the interpreters could take for the secret is left out.
std::string RedactLine(std::string_view line);
// The same as a view: the redacted line is always a beginning of the line.
std::string_view RedactedPart(std::string_view line);

// A whole arrival as it came (line breaks kept), each line redacted as the
// interpreter will read it (byte 22 and CRs removed first).
std::string RedactTraffic(std::string_view text);

// Splits a stream into complete lines and keeps the unfinished rest.
// Used by the network for each connection.
class LineAssembler {
 public:
  // Appends bytes; returns the complete text (ending in LF) now available,
  // possibly empty. The rest waits for more bytes.
  std::string Feed(std::string_view bytes);
  // The unfinished rest, handed on as it is (the wait is over).
  std::string TakeRest();
  // A rest longer than the line cap: its beginning, one byte over `cap` (so
  // that CapLines cuts it and it is answered as too long); the rest of that
  // line is dropped up to its line end.
  std::string TakeOverlong(size_t cap = kMaxLineBytes);
  bool HasRest() const { return !rest_.empty(); }
  // Whether bytes up to the next line end are being dropped.
  bool Dropping() const { return dropping_; }
  void ReleaseSpare() {
    if (rest_.empty()) std::string().swap(rest_);
  }
  size_t RestSize() const { return rest_.size(); }

 private:
  std::string rest_;
  bool dropping_ = false;
};

}  // namespace tarvelon
