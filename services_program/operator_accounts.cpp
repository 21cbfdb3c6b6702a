/*
 * Keeps operator accounts as lines of a text file and checks or replaces them with libsodium's
 * password hashing, which must be initialised first. Verify and Store both go through ReadLines
 * and ParseLine on each call and share no cached copy. Verify ends in one call of Check whether
 * the user is known or not. Store builds the whole new contents in memory before it writes, then
 * puts them in place with a rename.
 */
#include "services_program/operator_accounts.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace services {

namespace {

constexpr size_t kMaxUserName = 64;
constexpr size_t kMaxFileLine = 1024;

struct AccountLine {
  std::string user;
  int level = 0;
  std::string hash;
};

// Splits a line at white space into user, level and hash. Empty lines, comments, over-long lines
// and those with a missing or bad field give nullopt; text after the hash is ignored.
std::optional<AccountLine> ParseLine(const std::string& line) {
  if (line.empty() || line.size() > kMaxFileLine || line[0] == '#') return std::nullopt;
  std::istringstream in(line);
  AccountLine account;
  std::string level;
  if (!(in >> account.user >> level >> account.hash)) return std::nullopt;
  // Only a single digit passes: "2" gives level 2, while "02" and "4" are refused.
  if (level.size() != 1 || level[0] < '0' || level[0] > '0' + kMaxOperatorLevel) {
    return std::nullopt;
  }
  account.level = level[0] - '0';
  // crypto_pwhash_STRBYTES includes the terminating zero, so a hash string has at most one
  // character less.
  if (account.hash.size() >= crypto_pwhash_STRBYTES) return std::nullopt;
  return account;
}

// Every line of the file as it stands (an absent file has none).
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that arrives before a byte was written is no failure. After a short write, done
    // moves on and the loop writes the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool OperatorAccounts::IsValidUserName(const std::string& user) {
  if (user.empty() || user.size() > kMaxUserName || user[0] == '#') return false;
  for (unsigned char c : user) {
    // White space would break the fields of the account line, as a leading '#' would turn it into
    // a comment. Because c is unsigned, bytes from 0x80 up pass, so UTF-8 names are accepted.
    if (c <= ' ' || c == 0x7F) return false;
  }
  return true;
}

bool OperatorAccounts::Check(const std::string& hash, const std::string& password) const {
  ++passwordChecks_;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::optional<int> OperatorAccounts::Verify(const std::string& user,
                                            const std::string& password) const {
  if (IsValidUserName(user)) {
    for (const std::string& line : ReadLines(path_)) {
      std::optional<AccountLine> account = ParseLine(line);
      if (!account || account->user != user) continue;
      // The first line with this name decides; a wrong password does not go on to the lines after
      // it.
      if (!Check(account->hash, password)) return std::nullopt;
      return account->level;
    }
  }
  // A hash of a random password nobody knows, made once.
  static const std::string unknownUser = [] {
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    char hash[crypto_pwhash_STRBYTES] = {};
    if (crypto_pwhash_str(hash, reinterpret_cast<const char*>(secret), sizeof secret,
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
      hash[0] = '\0';  // out of memory: the check below then fails at once
    }
    sodium_memzero(secret, sizeof secret);
    return std::string(hash);
  }();
  // Made only for the time it takes; the result is dropped and the answer is nullopt in any case.
  Check(unknownUser, password);
  return std::nullopt;
}

bool OperatorAccounts::Store(const std::string& user, int level, const std::string& password,
                             std::string& error) const {
  if (!IsValidUserName(user)) {
    error = "the user name must be 1 to 64 printable characters without spaces";
    return false;
  }
  if (level < 0 || level > kMaxOperatorLevel) {
    error = "the level must be 0, 1, 2 or 3";
    return false;
  }
  if (password.empty()) {
    error = "the password is empty";
    return false;
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    error = "out of memory while hashing the password";
    return false;
  }

  std::string contents;
  for (const std::string& line : ReadLines(path_)) {
    std::optional<AccountLine> account = ParseLine(line);
    // Leaves out each line of this user, so duplicates vanish and the new line goes to the end.
    // Comments and lines that do not parse have no account and are kept.
    if (account && account->user == user) continue;
    contents += line + "\n";
  }
  contents += user + " " + std::to_string(level) + " " + hash + "\n";

  // In the same folder as the real file, because rename cannot move a file to another file system.
  const std::string temporary = path_ + ".new";
  ::unlink(temporary.c_str());
  // O_EXCL makes the open fail if something, even a symbolic link, stands at this name again after
  // the unlink.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  // The umask may only narrow the mode; make it exactly 0600.
  bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, contents) && ::fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is closed after a failed write
  // too; its own failure also counts.
  written = ::close(fd) == 0 && written;
  // The rename comes after a successful fsync and swaps the name in one step, so a reader finds
  // either the old file or the complete new one.
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    error = path_ + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace services
