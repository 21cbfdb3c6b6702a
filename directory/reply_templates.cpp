/*
 * Both functions return the given text as a new string, unchanged, and use neither the server nor
 * the slot.
 */
#include "directory/reply_templates.h"

#include "core/server.h"

namespace tarvelon {

std::string ExpandDirReply(Server& server, std::string_view reply, int slot) {
  (void)server;
  (void)slot;
  return std::string(reply);
}

std::string ExpandChatReply(Server& server, std::string_view reply, int slot) {
  (void)server;
  (void)slot;
  return std::string(reply);
}

}  // namespace tarvelon
