#pragma once

#include <map>
#include <string>

#include "bench/load_options.h"

namespace bench {

struct ScenarioResult {
  std::map<std::string, double> figures;  // printed in name order
  std::map<std::string, std::string> notes;  // texts beside the figures (the TLS cipher)
  std::string error;                      // empty when the run completed
};

// Runs one scenario against the server at options.host and returns its figures.
ScenarioResult RunScenario(const LoadOptions& options);

}  // namespace bench
