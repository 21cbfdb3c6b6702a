/*
 * Both handlers ignore their arguments and send nothing; HandleIrcVers returns true, which tells
 * callers the slot was kept.
 */
#include "directory/auth.h"

#include "core/server.h"

namespace tarvelon {

void HandleAuth(Server& server, Side side, std::string_view line, int slot) {
  (void)server, (void)side, (void)line, (void)slot;
}

bool HandleIrcVers(Server& server, Side side, std::string_view line, int slot) {
  (void)server, (void)side, (void)line, (void)slot;
  return true;
}

}  // namespace tarvelon
