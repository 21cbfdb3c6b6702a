#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace tarvelon {

// What a line with too few (or too many) parameters gets.
enum class ShortLine {
  NotEnoughParams,  // the 461 line naming the command
  Ignored,          // nothing at all
};

inline constexpr int kAnyParams = -1;

// What a line costs in its sender's flood budget when its row names no other
// cost (and what a line of no row costs).
inline constexpr int kLineCost = 1;

// One row of an interpreter's command table: the command word, its handler
// and the rules the interpreter applies before calling it, so that no
// handler checks its own parameter count. `Handler` is the interpreter's
// handler type; `Applies` an optional row filter (a dialect, a setting):
// a row whose filter says no is skipped as if absent.
template <typename Handler, typename Applies>
struct CommandRow {
  std::string_view name;
  Handler handler;
  int minParams = 0;
  int maxParams = kAnyParams;
  ShortLine shortLine = ShortLine::NotEnoughParams;
  bool beforeNick = false;  // passes the gate of a connection that has no nickname yet
  Applies applies = nullptr;
  // Tokens of the flood budget a line of this command takes: commands that
  // answer with many lines, fan out to a room or take a room cost more, as
  // the IRC peers charge them.
  int cost = kLineCost;

  bool ParamsFit(int p) const {
    return p >= minParams && (maxParams == kAnyParams || p <= maxParams);
  }
};

// The first row for the upper-cased command word whose filter accepts the
// line, or nullptr.
template <typename Row, size_t N, typename Accepts>
const Row* FindCommandRow(const Row (&table)[N], std::string_view command, Accepts accepts) {
  for (const Row& row : table) {
    if (row.name == command && (row.applies == nullptr || accepts(row))) return &row;
  }
  return nullptr;
}

// What a line costs in the flood budget: the cost of the first row named by
// its first word (ignoring case; rows of one command share one cost), or
// kLineCost. Read before the line is handled, so no filter is asked.
template <typename Row, size_t N>
int LineCostIn(const Row (&table)[N], std::string_view line) {
  const std::string_view command = line.substr(0, line.find(' '));
  for (const Row& row : table) {
    if (EqualsNoCase(row.name, command)) return row.cost;
  }
  return kLineCost;
}

// The reply template for a short line of `command`.
inline std::string NotEnoughParamsReply(std::string_view command) {
  return ":$$SERVER$$ 461 $$NICKNAME$$ " + std::string(command) + " :Not enough parameters";
}

}  // namespace tarvelon
