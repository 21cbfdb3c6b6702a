#pragma once

// The operator accounts of Services: operators.txt in the program's folder,
// one account a line: user name, level 0 to 3, Argon2id password hash
// (libsodium's crypto_pwhash_str form). Only hashes are ever written.

#include <optional>
#include <string>

namespace services {

constexpr int kMaxOperatorLevel = 3;

class OperatorAccounts {
 public:
  explicit OperatorAccounts(std::string path) : path_(std::move(path)) {}

  // The account's level when `password` matches its hash; nullopt for an
  // unknown user or a wrong password. The file is read afresh every time, so
  // accounts added while Services runs work at once.
  // An unknown user costs the same Argon2id check as a wrong password, so
  // the time of the answer does not tell which user names exist.
  std::optional<int> Verify(const std::string& user, const std::string& password) const;
  // How many Argon2id checks Verify has made.
  size_t passwordChecks() const { return passwordChecks_; }

  // Adds the account or replaces the line of the same user name. The file is
  // written whole to a 0600 temporary and renamed over the old one.
  bool Store(const std::string& user, int level, const std::string& password,
             std::string& error) const;

  static bool IsValidUserName(const std::string& user);

  const std::string& path() const { return path_; }

 private:
  bool Check(const std::string& hash, const std::string& password) const;

  std::string path_;
  mutable size_t passwordChecks_ = 0;
};

}  // namespace services
