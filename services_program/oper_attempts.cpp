/*
 * Counts failed attempts over a sliding minute, per client and in total, and reads both limits
 * from a TOML file. The caller asks MayCheck before a password check and reports a wrong password
 * with Failed; MayCheck itself records nothing. Times are appended as the clock gives them, so the
 * oldest stand at the front of each deque and expiry only has to look there.
 */
#include "services_program/oper_attempts.h"

#include <chrono>

#include <toml++/toml.h>

namespace services {

namespace {
constexpr int64_t kWindowMs = 60'000;

void DropOlderThan(std::deque<int64_t>& times, int64_t limitMs) {
  while (!times.empty() && times.front() <= limitMs) times.pop_front();
}
}  // namespace

OperLimits ReadOperLimits(const std::string& folder) {
  OperLimits limits;
  toml::table table;
  try {
    table = toml::parse_file(folder + "/tarvelon.toml");
  } catch (const toml::parse_error&) {
    return limits;  // missing or broken: the server reports what is wrong with it
  }
  auto read = [&](const char* key, int& into) {
    // value_exact takes a TOML integer and converts nothing, so a string, a float or a number
    // outside 0 to 1000000 leaves the default in place.
    if (auto value = table[key].value_exact<int64_t>(); value && *value >= 0 && *value <= 1000000) {
      into = static_cast<int>(*value);
    }
  };
  read("oper_failures_per_client", limits.perClient);
  read("oper_failures_total", limits.total);
  return limits;
}

OperAttempts::OperAttempts(OperLimits limits, Clock clock)
    : limits_(limits), clock_(std::move(clock)) {}

int64_t OperAttempts::Now() const {
  if (clock_) return clock_();
  // The steady clock does not jump when the system time is set, which would stretch or shorten the
  // window.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Also removes clients with no failures left, so the map holds only those of the last minute. A
// failure at 5000 still counts at 64999 and is dropped at 65000, since 65000 - 60000 <= 5000.
void OperAttempts::Forget(int64_t nowMs) {
  DropOlderThan(all_, nowMs - kWindowMs);
  for (auto it = byClient_.begin(); it != byClient_.end();) {
    DropOlderThan(it->second, nowMs - kWindowMs);
    it = it->second.empty() ? byClient_.erase(it) : std::next(it);
  }
}

bool OperAttempts::MayCheck(const std::string& client) {
  Forget(Now());
  if (limits_.total > 0 && static_cast<int>(all_.size()) >= limits_.total) return false;
  auto it = byClient_.find(client);
  return limits_.perClient <= 0 || it == byClient_.end() ||
         static_cast<int>(it->second.size()) < limits_.perClient;
}

void OperAttempts::Failed(const std::string& client) {
  const int64_t now = Now();
  all_.push_back(now);
  byClient_[client].push_back(now);
}

}  // namespace services
