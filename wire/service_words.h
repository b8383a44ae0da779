// The words the lookup service writes on its pages and the app's verdicts look for.
// Both sides take them from here, so the service cannot drift from what the app reads:
// a ping page fails its row when it holds kTimedOutWord or kBadDestinationWord, and a
// whois page when it holds kNoMatchWord. A whois page closes with kAnsweredByNote and the
// name of the server that answered, which the owner reader takes as the registry where
// the page names no source of its own.
#pragma once

#include <string_view>

namespace orvelta {

inline constexpr std::string_view kTimedOutWord = "Timed out";
inline constexpr std::string_view kBadDestinationWord = "Bad destination";
inline constexpr std::string_view kNoMatchWord = "No match for";
inline constexpr std::string_view kAnsweredByNote = "% answered by ";

}  // namespace orvelta
