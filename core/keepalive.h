#pragma once

namespace tarvelon {

// TCP keepalive of client sockets: a peer whose network vanished without a
// FIN is found after idle + interval * count seconds of silence, or of
// output it does not acknowledge.
struct KeepaliveSettings {
  int idle = 0;  // seconds before the first probe; 0 = keepalive off
  int interval = 30;
  int count = 4;
};

}  // namespace tarvelon
