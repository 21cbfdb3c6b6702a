// HandlePipeLine on an engine with clients in rooms: the input is one read of
// the data pipe, cut into lines as the pipe cuts it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "services/pipe_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvelon;
  fuzz::FuzzEngine& e = fuzz::PopulatedEngine();
  e.hooks->available = e.hooks->controlConnected = true;
  std::string_view read(reinterpret_cast<const char*>(data), size);
  for (std::string& line : SplitPipeRead(read)) {
    e.engine->services().HandlePipeLine(std::move(line));
    e.Drain();
    fuzz::CheckInvariants(e, "a pipe line");
  }
  return 0;
}
