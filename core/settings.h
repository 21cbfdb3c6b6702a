#pragma once

// The three binary settings files: options.dat (ServerOptions),
// categories.dat (the Categories table) and server.dat (PeakUsers).
// Little-endian; a flag is an Int16 of -1 or 0; a string is a UInt16 byte
// count followed by the bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace tarvelon {

std::string EncodeOptions(const ServerOptions& options);
// Empty when the bytes end before the record does.
std::optional<ServerOptions> DecodeOptions(std::string_view bytes);

// All 255 entries of `categories` (index 1..255), free ones included.
std::string EncodeCategories(const std::vector<CategoryRecord>& categories);
// Entries that the bytes do not hold come out empty.
std::vector<CategoryRecord> DecodeCategories(std::string_view bytes);

std::string EncodePeakUsers(int16_t peak);
// 0 for whatever the bytes do not hold.
int16_t DecodePeakUsers(std::string_view bytes);

// The settings used when none can be read.
ServerOptions DefaultOptions();
// The categories of a folder that has never had a categories.dat, so that a
// first start can make rooms: General Chat (GN) and a few others, public.
std::vector<CategoryRecord> StarterCategories();
std::string DefaultShortName(std::string_view prefix);

// Reads a whole file; empty optional when it cannot be opened or read.
std::optional<std::string> ReadFileBytes(const std::string& path);
// Writes a temporary file beside `path`, then renames it into place, so the
// previous file stays whole when anything fails.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace tarvelon
