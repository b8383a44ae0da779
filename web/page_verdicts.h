// The verdicts of the Pingable and DNS Whois rows, read from the pages the two services
// return.
//
// A row fails when its page holds one of the row's failure texts: the exact bytes,
// upper and lower case distinct, anywhere in the page. Any other page passes, the empty
// one included. A fetch that failed (no connection, a time-out, an over-size page, an
// HTTP error status) fails its row whatever its description of the failure says.
#pragma once

#include <string_view>

#include "status/status_words.h"
#include "web/page_fetcher.h"
#include "wire/service_words.h"

namespace orvelta {

// Ping page failure texts, searched in this order.
inline constexpr std::string_view kPingTimedOut = kTimedOutWord;
inline constexpr std::string_view kPingBadDestination = kBadDestinationWord;
// Whois page failure text.
inline constexpr std::string_view kWhoisNoMatch = kNoMatchWord;

// kStatusPassed or kStatusFailed.
std::string_view PingVerdict(std::string_view page);
std::string_view WhoisVerdict(std::string_view page);
std::string_view PingVerdict(const FetchResult& fetched);
std::string_view WhoisVerdict(const FetchResult& fetched);

}  // namespace orvelta
