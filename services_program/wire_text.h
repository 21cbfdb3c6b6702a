#pragma once

// Small text helpers for the lines exchanged with the server. Text is
// Windows-1252 bytes; nicknames compare without regard to case, with the same
// case table the server uses.

#include <string>
#include <string_view>
#include <vector>

namespace services {

inline char UpperChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  if (u == 0x9A || u == 0x9C || u == 0x9E) return static_cast<char>(u - 0x10);  // š œ ž
  if (u == 0xFF) return static_cast<char>(0x9F);                                // ÿ
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);    // not ÷
  return c;
}

inline std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

// Pieces between single spaces, empty pieces kept.
inline std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t space = line.find(' ', start);
    if (space == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

// The text after the first " :" of `line`, or the fields from `firstField`
// on when the line carries no such colon.
inline std::string TrailingText(std::string_view line, size_t firstField) {
  size_t colon = line.find(" :");
  if (colon != std::string_view::npos) return std::string(line.substr(colon + 2));
  std::vector<std::string_view> fields = SplitFields(line);
  std::string text;
  for (size_t i = firstField; i < fields.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += fields[i];
  }
  return text;
}

}  // namespace services
