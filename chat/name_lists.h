#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace tarvelon {

// The non-empty items of a comma-separated list ("a,b,,c" is a, b, c), at
// most `most` of them: the nicknames of a KICK, the properties of a PROP.
inline std::vector<std::string_view> ListItems(std::string_view list, size_t most) {
  std::vector<std::string_view> items;
  size_t start = 0;
  while (start <= list.size() && items.size() < most) {
    const size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

}  // namespace tarvelon
