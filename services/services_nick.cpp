/*
 * Settles whether a chat client may take a nickname, at once or after the network's shared table
 * has answered, and reports the outcome through a callback.
 */
#include "services/services_nick.h"

#include <utility>

#include "core/server.h"

namespace tarvelon {

void TakeServicesNick(Server& server, int slot, std::string nick,
                      std::function<void(const std::string&)> give) {
  NetworkHooks& network = server.network();
  const ConnectionId id = server.ConnectionIdOf(Side::Chat, slot);
  if (!network.OnNetwork() || network.HoldsNick(id, nick)) return give(nick);
  if (!network.Reachable()) return give("");
  network.ReserveNick(id, nick, [&server, id, nick, give = std::move(give)](NetworkNick result) {
    // The answer can come after the slot has passed to another connection, so the id taken at the
    // start is compared, not the slot.
    if (!server.IsCurrent(id)) return;
    give(result == NetworkNick::Granted ? nick : "");
  });
}

}  // namespace tarvelon
