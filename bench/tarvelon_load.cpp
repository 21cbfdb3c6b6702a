// tarvelon_load: drives IRC-style load against one server on the loopback
// address and prints the figures of one scenario as a JSON object.

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "bench/load_options.h"
#include "bench/scenarios.h"

namespace {

// Lifts the soft descriptor limit to the hard limit, which needs no extra privilege. If either
// call fails, the run goes on under the old limit.
void RaiseOpenFiles() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Returns the text as a quoted JSON string. Quotes and backslashes gain a backslash and control
// characters are dropped, so a"b followed by a newline becomes "a\"b".
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
    // be dropped too.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  bench::LoadOptions options;
  std::string error;
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::printf("%s", bench::UsageText().c_str());
    return 0;
  }
  if (!bench::ParseLoadOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "tarvelon_load: %s\n%s", error.c_str(), bench::UsageText().c_str());
    return 2;
  }
  if (options.checkArgumentsOnly) {
    std::printf("arguments ok: %s\n", bench::ScenarioName(options.scenario));
    return 0;
  }
  RaiseOpenFiles();
  bench::ScenarioResult result = bench::RunScenario(options);
  std::string json = "{\"scenario\": " + JsonText(bench::ScenarioName(options.scenario)) +
                     ", \"flow\": " +
                     JsonText(options.flow == bench::Flow::Tarvelon ? "tarvelon" : "plain") +
                     ", \"transport\": " + JsonText(bench::TransportName(options.transport)) +
                     ", \"error\": " + JsonText(result.error);
  // Notes and figures sit at the same level as the fixed keys, so their names must differ from
  // those and from each other.
  for (const auto& [name, text] : result.notes) json += ", " + JsonText(name) + ": " + JsonText(text);
  for (const auto& [name, value] : result.figures) {
    char number[64];
    std::snprintf(number, sizeof number, "%.4f", value);
    json += ", " + JsonText(name) + ": " + number;
  }
  std::printf("%s}\n", json.c_str());
  // A failed run still prints its JSON, with the error text filled in; status 1 marks it apart
  // from bad arguments, which give 2.
  return result.error.empty() ? 0 : 1;
}
