#pragma once

// What the network tests' clients share: the category the rooms are made
// in, and an MSN chat control on a directory.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/settings.h"
#include "tests/support/test_support.h"

namespace tarvelon::testing {

// The lines an MSN chat control sends before its nickname.
inline const std::string kMsnLogin =
    "IRCVERS IRC8 MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"
    "AUTH GateKeeper S :GKSSP\r\n";

// categories.dat with the public category GN, then `more`.
inline std::string CategoriesWithGN(const std::vector<CategoryRecord>& more = {}) {
  std::vector<CategoryRecord> cats(kCategoryCapacity + 1);
  cats[1] = CategoryRecord{"GN", "General", true};
  for (size_t i = 0; i < more.size(); ++i) cats[i + 2] = more[i];
  return EncodeCategories(cats);
}

// An MSN chat control on a directory: its CREATE is the MSN form.
struct DirClient {
  DirClient(uint16_t port, const std::string& nick, const std::string& address = "127.0.0.1")
      : nick(nick), line(port, "", address) {
    line.Send(kMsnLogin + "NICK " + nick + "\r\n");
  }
  std::string Ask(const std::string& command, const std::string& numeric,
                  std::chrono::seconds within = std::chrono::seconds(8)) {
    line.Send(command + "\r\n");
    for (const std::string& l : line.ReadUntil(numeric, within)) {
      if (l.find(numeric) != std::string::npos) return l;
    }
    return "";
  }
  // The answer to FINDS: its 613 or 702 line.
  std::string Finds(const std::string& room) {
    line.Send("FINDS " + room + "\r\n");
    for (int i = 0; i < 500; ++i) {  // the welcome comes first
      std::optional<std::string> l = line.ReadLine(std::chrono::seconds(8));
      if (!l) break;
      if (l->find(" 613 " + nick + " ") != std::string::npos ||
          l->find(" 702 " + nick + " ") != std::string::npos) {
        return *l;
      }
    }
    return "";
  }
  // The categories LISTCATS names, as "ID - Name" lines in their order.
  std::vector<std::string> ListCats() {
    // VERSION's 351 marks the end of the list.
    line.Send("LISTCATS\r\nVERSION\r\n");
    std::vector<std::string> cats;
    const std::string prefix = " NOTICE " + nick + " :";
    for (const std::string& l : line.ReadUntil(" 351 " + nick + " ", std::chrono::seconds(8))) {
      size_t at = l.find(prefix);
      if (at == std::string::npos || l.find("Categories") != std::string::npos) continue;
      cats.push_back(l.substr(at + prefix.size()));
    }
    return cats;
  }
  std::string nick;
  LineClient line;
};

// "ADDRESS PORT" of a 613 answer as the port.
inline uint16_t PortOf(const std::string& answer) {
  size_t space = answer.rfind(' ');
  if (space == std::string::npos) return 0;
  return static_cast<uint16_t>(std::strtol(answer.c_str() + space + 1, nullptr, 10));
}

// "ADDRESS" of a 613 answer ("" for any other line).
inline std::string AddressOf(const std::string& answer) {
  size_t colon = answer.rfind(':');
  size_t space = answer.rfind(' ');
  if (answer.find(" 613 ") == std::string::npos || colon == std::string::npos ||
      space == std::string::npos || space < colon) {
    return "";
  }
  return answer.substr(colon + 1, space - colon - 1);
}

}  // namespace tarvelon::testing
