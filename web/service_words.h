// The words the lookup service writes on its pages and the app's verdicts look for.
// Both sides take them from here, so the service cannot drift from what the app reads:
// a ping page fails its row when it holds kTimedOutWord or kBadDestinationWord, and a
// whois page when it holds kNoMatchWord.
#pragma once

#include <string_view>

namespace orvelta {

inline constexpr std::string_view kTimedOutWord = "Timed out";
inline constexpr std::string_view kBadDestinationWord = "Bad destination";
inline constexpr std::string_view kNoMatchWord = "No match for";

}  // namespace orvelta
