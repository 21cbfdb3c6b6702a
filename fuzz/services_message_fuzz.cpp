// HandleServicesMessage on an engine with clients in rooms: the input is one
// read of the control link, cut into messages as the link cuts it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "services/control_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvelon;
  fuzz::FuzzEngine& e = fuzz::PopulatedEngine();
  e.hooks->available = e.hooks->controlConnected = true;
  std::string_view read(reinterpret_cast<const char*>(data), size);
  for (const std::string& message : SplitControlRead(read)) {
    e.engine->services().HandleServicesMessage(message);
    e.Drain();
    fuzz::CheckInvariants(e, "a Services message");
  }
  return 0;
}
