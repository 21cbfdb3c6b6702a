/*
 * Checks the lookup that finds which user owns the other end of a local TCP connection, by
 * searching the text of the kernel's socket table for a row with the given local and remote
 * endpoints.
 */
#include <gtest/gtest.h>

#include "services/peer_identity.h"

namespace tarvelon {
namespace {

using asio::ip::make_address;
using asio::ip::tcp;

// Rows as the kernel writes them on this (little-endian) machine.
constexpr const char* kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:0681 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "57544 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:9C40 0100007F:0681 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "57600 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:0681 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 "
    "57601 1 0000000000000000 20 4 30 10 -1\n"
    "   0: 0000000000000000FFFF00000100007F:9C41 0000000000000000FFFF00000100007F:0681 01 "
    "00000000:00000000 00:00000000 00000000 65534        0 57700 1 0000000000000000\n";

TEST(PeerIdentity, FindsThePeersSocketNotOurs) {
  tcp::endpoint server(make_address("127.0.0.1"), 1665);
  EXPECT_EQ(FindSocketOwner(kTable, tcp::endpoint(make_address("127.0.0.1"), 40000), server),
            std::optional<uid_t>(1000));
  // Both ends of the connection have a row, so swapping the arguments finds the server's own
  // socket. Its uid 0 is a real answer, distinct from nullopt for no match.
  EXPECT_EQ(FindSocketOwner(kTable, server, tcp::endpoint(make_address("127.0.0.1"), 40000)),
            std::optional<uid_t>(0));
  // An IPv6 socket that reached the IPv4 listener.
  EXPECT_EQ(FindSocketOwner(kTable, tcp::endpoint(make_address("127.0.0.1"), 40001), server),
            std::optional<uid_t>(65534));
  EXPECT_EQ(FindSocketOwner(kTable, tcp::endpoint(make_address("127.0.0.1"), 40002), server),
            std::nullopt);
  EXPECT_EQ(FindSocketOwner("garbage\n\n", server, server), std::nullopt);
}

}  // namespace
}  // namespace tarvelon
