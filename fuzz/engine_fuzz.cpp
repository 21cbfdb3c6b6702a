// The directory and chat interpreters driven as one state machine: the input
// is a sequence of events, one per line, over a few slots of each server.
//   C / D            a new chat / directory connection (the router picks the slot)
//   c<n> text        an arrival on chat slot n (byte 1 stands for a line break)
//   d<n> text        an arrival on directory slot n
//   x<n> / X<n>      the peer closes chat / directory slot n
//   e<n> / E<n>      a socket error on chat / directory slot n
//   q<n>             chat slot n exceeds its send queue
//   S text           a read of the Services control link
//   P text           a read of the Services data pipe
//   A                Services becomes reachable or not (both links)
//   L                the control link alone is up or down
//   !                Stop Service, then Start Service
//   O<k>             switch k toggled: 5 7 8 X (the dialects), G N (emulations)
//   M<c|d|r><n>      MaxChat / MaxDir / MaxRooms lowered to n (1..9)
// After every event the engine's invariants are checked.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvelon::fuzz::FuzzEngine& e = tarvelon::fuzz::ResetEngine();
  tarvelon::fuzz::CheckInvariants(e, "start");
  tarvelon::fuzz::RunScript(e, std::string_view(reinterpret_cast<const char*>(data), size), 256);
  return 0;
}
