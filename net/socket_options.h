#pragma once

#include "core/keepalive.h"

namespace tarvelon {

// Sets SO_KEEPALIVE, TCP_KEEPIDLE/INTVL/CNT and TCP_USER_TIMEOUT on a
// connected socket (nothing when idle is 0). False when the system refused an option.
bool EnableClientKeepalive(int nativeHandle, const KeepaliveSettings& settings);

}  // namespace tarvelon
