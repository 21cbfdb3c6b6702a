/*
 * Packs a kind, a sender and fields into one tab-separated string, takes it apart again, and
 * offers checks that a handler can run on a field before use. Escaping leaves no raw tab inside a
 * part, so DecodeMessage can split at tabs first and unescape each piece after. Decoding does not
 * run the text checks; that is left to the caller.
 */
#include "cluster/node_messages.h"

#include <iterator>

namespace tarvelon::cluster {

namespace {

void AppendEscaped(std::string& out, std::string_view field) {
  for (char c : field) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
}

std::optional<std::string> Unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // Steps onto the character after the backslash. A backslash that ends the field has none, so
    // the field is refused rather than read past its end.
    if (++i == field.size()) return std::nullopt;
    if (field[i] == '\\') {
      out += '\\';
    } else if (field[i] == 't') {
      out += '\t';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string EncodeMessage(std::string_view kind, std::string_view from,
                          std::initializer_list<std::string_view> fields) {
  std::string out;
  AppendEscaped(out, kind);
  out += '\t';
  AppendEscaped(out, from);
  for (std::string_view field : fields) {
    out += '\t';
    AppendEscaped(out, field);
  }
  return out;
}

std::optional<NodeMessage> DecodeMessage(std::string_view data, size_t count) {
  std::vector<std::string> parts;
  while (true) {
    const size_t tab = data.find('\t');
    // With no tab left, substr takes the whole rest, so even empty data gives one (empty) part.
    std::optional<std::string> part = Unescaped(data.substr(0, tab));
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
    if (tab == std::string_view::npos) break;
    data.remove_prefix(tab + 1);
  }
  // Kind and sender come before the fields, so a count of 2 needs exactly 4 parts. An empty sender
  // is refused here; an empty field is not.
  if (parts.size() != count + 2 || parts[1].empty()) return std::nullopt;
  NodeMessage message;
  message.kind = std::move(parts[0]);
  message.from = std::move(parts[1]);
  message.fields.assign(std::make_move_iterator(parts.begin() + 2),
                        std::make_move_iterator(parts.end()));
  return message;
}
bool IsLineSafe(std::string_view text) {
  // The length is given because a view made from the literal alone would end at the NUL and leave
  // it out of the search.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsWord(std::string_view text) {
  return !text.empty() && IsLineSafe(text) && text.find_first_of(" \t") == std::string_view::npos;
}

bool IsOneLine(std::string_view line) {
  return line.ends_with("\r\n") && IsLineSafe(line.substr(0, line.size() - 2));
}

bool IsBroadcastText(std::string_view text) {
  if (text.ends_with("\r\n")) {
    // One line end comes off at most: "a\r\n\r\n" leaves "a\r\n", which then fails.
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  return IsLineSafe(text);
}

}  // namespace tarvelon::cluster
