/*
 * Reads a password line straight from the file descriptor and wipes the copies it does not hand
 * on. ReadPassword chooses between one plain ReadLine and two prompts whose answers must match.
 * The returned text belongs to the caller, who has to clear it with WipeText after use.
 */
#include "services_program/password_input.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace services {

namespace {

constexpr size_t kMaxPassword = 1024;

std::optional<std::string> ReadLine() {
  std::string line;
  line.reserve(kMaxPassword + 1);  // no reallocation leaves copies behind
  char c = 0;
  while (true) {
    // One byte at a time, so nothing after the line end is consumed and no stream buffer holds the
    // password.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 0) break;
    if (n < 0) {
      WipeText(line);
      return std::nullopt;
    }
    if (c == '\n') break;
    // 1024 bytes before the LF are accepted; one more refuses the input instead of cutting it
    // short.
    if (line.size() >= kMaxPassword) {
      WipeText(line);
      return std::nullopt;
    }
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> PromptWithoutEcho(const char* prompt) {
  std::cerr << prompt << std::flush;
  termios saved{};
  ::tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // With ECHO off, ECHONL still shows the newline, so the next output starts on its own line.
  quiet.c_lflag |= ECHONL;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::optional<std::string> line = ReadLine();
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return line;
}

}  // namespace

void WipeText(std::string& text) {
  // sodium_memzero is not optimised away, as a plain memset before release could be.
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

std::optional<std::string> ReadPassword() {
  if (!::isatty(STDIN_FILENO)) return ReadLine();
  std::optional<std::string> first = PromptWithoutEcho("Password: ");
  if (!first) return std::nullopt;
  std::optional<std::string> second = PromptWithoutEcho("Repeat the password: ");
  bool same = second && *first == *second;
  if (second) WipeText(*second);
  if (!same) {
    WipeText(*first);
    std::cerr << "The passwords differ.\n";
    return std::nullopt;
  }
  return first;
}

}  // namespace services
