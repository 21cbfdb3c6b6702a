#pragma once

#include <cstdint>
#include <string>

#include "core/records.h"

namespace tarvelon {

// The debug window's record dumps: one "Label: value" line per field.
std::string DumpClient(const ClientRecord& c);
std::string DumpRoom(const RoomRecord& r);

// "chat bytes recv: 1536 (1.5k)": the count and the count in KiB rounded to
// two decimals, with as few digits as needed.
std::string ByteCounterLabel(const std::string& prefix, int64_t count);

// The "ID#:" box: a number from 1 to 32767, or 0 for anything else.
int ParseBinding(const std::string& text);

}  // namespace tarvelon
