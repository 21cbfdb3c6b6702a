/*
 * Holds the product name and its version, in long and short form.
 */
#pragma once

namespace tarvelon {

inline constexpr const char* kProductName = "tarvelonServer";
inline constexpr const char* VersionString = "0.1.1.20031107[1732-6GMT]";
inline constexpr const char* SmallVersion = "0.1.1";

}  // namespace tarvelon
