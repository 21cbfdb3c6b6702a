#pragma once

#include <sys/types.h>

#include "core/asio.h"
#include <optional>
#include <string_view>

namespace tarvelon {

// Who is on the other end of a loopback connection. The kernel lists every
// TCP socket with its owner in /proc/net/tcp and /proc/net/tcp6; the peer's
// socket is the one whose local end is our remote end and the reverse.

// The owner of the socket `local` -> `remote` in a table in the kernel's
// text layout, or nullopt when the table has no such socket.
std::optional<uid_t> FindSocketOwner(std::string_view table, const asio::ip::tcp::endpoint& local,
                                     const asio::ip::tcp::endpoint& remote);

// The user that owns the peer's socket of an accepted loopback connection.
std::optional<uid_t> LoopbackPeerOwner(const asio::ip::tcp::socket& accepted);

// True when the peer is on the loopback address and runs as our own user.
bool IsPeerOwnUser(const asio::ip::tcp::socket& accepted);

}  // namespace tarvelon
