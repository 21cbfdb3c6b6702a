/*
 * Holds the fixed contact and credit texts as compile-time constants; being inline, they can be
 * included in many source files without clashing definitions.
 */
#pragma once

#include <string_view>

namespace tarvelon {

// The product's own addresses and credit names in ABOUT and CREDITS.
inline constexpr std::string_view kProductWebAddress = "http://tarvelon.example/";
inline constexpr std::string_view kAbuseContact = "abuse@tarvelon.example";
inline constexpr std::string_view kLeadProgrammerCredit =
    "the tarvelonServer developers (dev@tarvelon.example)";
inline constexpr std::string_view kTesterCredit =
    "the tarvelonServer testers (testing@tarvelon.example)";
// The array size is fixed at three, so adding a fourth entry means changing it too.
inline constexpr std::string_view kThankedCredits[3] = {
    "The IRC and IRCX communities (for their protocol notes)",
    "Everyone who reported a bug (bugs@tarvelon.example)",
    "The tarvelonServer contributors (http://tarvelon.example/contributors)",
};

}  // namespace tarvelon
