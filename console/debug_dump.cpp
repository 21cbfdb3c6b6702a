/*
 * Turns client and room records and byte counts into text for the debug window, and parses the
 * number typed there. The dump functions pass label and value pairs to Lines, which writes them in
 * the order given. Results depend on the arguments alone.
 */
#include "console/debug_dump.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace tarvelon {

namespace {

std::string Flag(bool value) { return value ? "True" : "False"; }

using Field = std::pair<const char*, std::string>;

// Joins the lines with CR LF; `finalBreak` ends the last one too.
std::string Lines(std::initializer_list<Field> fields, bool finalBreak) {
  std::string out;
  size_t i = 0;
  for (const Field& field : fields) {
    out += field.first;
    out += field.second;
    // `i` reaches fields.size() at the last field, which gets its break only with `finalBreak`.
    if (++i < fields.size() || finalBreak) out += "\r\n";
  }
  return out;
}

}  // namespace

std::string DumpClient(const ClientRecord& c) {
  return Lines({{"AuthMethod: ", std::to_string(c.AuthMethod)},
                {"ClientVers: ", c.ClientVers},
                {"DisablePong: ", Flag(c.DisablePong)},
                {"Ident: ", c.Ident},
                {"InUse: ", Flag(c.InUse)},
                {"IPAddress: ", c.IPAddress},
                {"IRCVers: ", std::to_string(c.IRCVers)},
                {"IsStaff: ", Flag(c.IsStaff)},
                {"Level: ", std::to_string(c.Level)},
                {"NickName: ", c.NickName},
                {"Pinged: ", Flag(c.Pinged)},
                {"RoomName: ", c.RoomName},
                {"RoomOID:", std::to_string(c.RoomOID)},
                {"SentMOTD: ", Flag(c.SentMOTD)},
                {"SockID: ", std::to_string(c.SockID)},
                {"UEmailID: ", c.UEmailID},
                {"UEmailServer: ", c.UEmailServer},
                {"UFullName: ", c.UFullName},
                {"WaitNick: ", Flag(c.WaitNick)}},
               false);
}

std::string DumpRoom(const RoomRecord& r) {
  // The keys are never shown: their lines carry the label alone.
  return Lines({{"Account: ", r.Account},
                {"Category: ", r.Category},
                {"Client: ", r.Client},
                {"CreationTime: ", r.CreationTime},
                {"Creator: ", r.Creator},
                {"HostKey: ", ""},
                {"MemberKey: ", ""},
                {"Members: ", std::to_string(r.Members)},
                {"Modes: ", r.Modes},
                {"Name: ", r.Name},
                {"OID: ", std::to_string(r.OID)},
                {"OnJoin: ", r.OnJoin},
                {"OnPart: ", r.OnPart},
                {"OwnerKey: ", ""},
                {"Registered: ", Flag(r.Registered)},
                {"Subject: ", r.Subject},
                {"Topic: ", r.Topic},
                {"URL: ", r.URL}},
               true);
}

std::string ByteCounterLabel(const std::string& prefix, int64_t count) {
  // Scaling by 100 around the rounding keeps two decimals: 1600 bytes are 1.5625, then 156.25,
  // rounded 156, and so 1.56.
  double kib = std::round(static_cast<double>(count) / 1024.0 * 100.0) / 100.0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", kib);
  // The decimal point stops the stripping of zeros before it reaches the whole part: 10240 bytes
  // give "10.00", then "10.", and finally "10".
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return prefix + std::to_string(count) + " (" + text + "k)";
}

int ParseBinding(const std::string& text) {
  // Only blanks around the number are cut; a tab, for example, makes the parse fail.
  size_t begin = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  // Empty or all-blank text leaves both positions at npos, which must not be used as offsets.
  if (begin == std::string::npos) return 0;
  const char* first = text.data() + begin;
  const char* last = text.data() + end + 1;
  long value = 0;
  auto [rest, ec] = std::from_chars(first, last, value);
  // from_chars stops at the first character that does not fit, so `rest != last` refuses "12x".
  // "70000" parses but fails the range, and a number too large for a long sets `ec`.
  if (ec != std::errc() || rest != last || value < 1 || value > 32767) return 0;
  return static_cast<int>(value);
}

}  // namespace tarvelon
