#include "web/page_verdicts.h"

#include <string_view>

#include "wire/service_words.h"

namespace orvelta {
namespace {

// Searches the whole page, bytes after a NUL included.
bool Holds(std::string_view page, std::string_view text) {
  return page.find(text) != std::string_view::npos;
}

}  // namespace

std::string_view PingVerdict(std::string_view page) {
  if (Holds(page, kPingTimedOut)) return kStatusFailed;
  if (Holds(page, kPingBadDestination)) return kStatusFailed;
  return kStatusPassed;
}

std::string_view WhoisVerdict(std::string_view page) {
  if (Holds(page, kWhoisNoMatch)) return kStatusFailed;
  return kStatusPassed;
}

// The text of a failed fetch describes the failure and is no page, so it is not read.
std::string_view PingVerdict(const FetchResult& fetched) {
  return fetched.ok ? PingVerdict(fetched.text) : kStatusFailed;
}

std::string_view WhoisVerdict(const FetchResult& fetched) {
  return fetched.ok ? WhoisVerdict(fetched.text) : kStatusFailed;
}

}  // namespace orvelta
