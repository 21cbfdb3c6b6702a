#pragma once

// Reads a password from standard input: without echo from a terminal (asked
// twice), or the first line of a pipe.

#include <optional>
#include <string>

namespace services {

std::optional<std::string> ReadPassword();

// Overwrites the characters before the string is released.
void WipeText(std::string& text);

}  // namespace services
