#include "net/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tarvelon {

bool EnableClientKeepalive(int nativeHandle, const KeepaliveSettings& settings) {
  if (settings.idle <= 0) return true;
  auto set = [nativeHandle](int level, int name, int value) {
    return ::setsockopt(nativeHandle, level, name, &value, sizeof value) == 0;
  };
  // Keepalive probes only a silent connection: while output to the peer
  // waits for its acknowledgement, the kernel retransmits instead, for about
  // a quarter of an hour. The user timeout gives that case the same bound
  // (and leaves the keepalive case as it is: idle, then the probes).
  const int bound = settings.idle + settings.interval * settings.count;
  return set(SOL_SOCKET, SO_KEEPALIVE, 1) && set(IPPROTO_TCP, TCP_KEEPIDLE, settings.idle) &&
         set(IPPROTO_TCP, TCP_KEEPINTVL, settings.interval) &&
         set(IPPROTO_TCP, TCP_KEEPCNT, settings.count) &&
         set(IPPROTO_TCP, TCP_USER_TIMEOUT, bound * 1000);
}

}  // namespace tarvelon
