#pragma once

// How many failed OPER attempts may reach the password check: a few per
// client and some more in all, each a minute. Beyond that an attempt is
// refused at once, with the same answer, so guessing costs no Argon2id time
// and reveals nothing.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

namespace services {

struct OperLimits {
  int perClient = 3;  // 0 = no limit
  int total = 20;     // 0 = no limit
};

// The two keys oper_failures_per_client and oper_failures_total of the
// server's tarvelon.toml in `folder` (missing file or key: the defaults).
OperLimits ReadOperLimits(const std::string& folder);

class OperAttempts {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds
  explicit OperAttempts(OperLimits limits, Clock clock = {});

  // Whether an attempt of `client` may reach the password check now.
  bool MayCheck(const std::string& client);
  void Failed(const std::string& client);

 private:
  void Forget(int64_t nowMs);
  int64_t Now() const;

  OperLimits limits_;
  Clock clock_;
  std::deque<int64_t> all_;  // times of the failures of the last minute
  std::unordered_map<std::string, std::deque<int64_t>> byClient_;
};

}  // namespace services
