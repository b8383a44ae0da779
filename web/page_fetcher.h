// One blocking HTTP GET, behind an interface so that the lookups are tested without a
// network.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace orvelta {

struct FetchResult {
  bool ok = false;    // a page came back with a status of 200 to 299
  std::string text;   // the page when ok; otherwise a one-line description of the failure
  int http_status = 0;  // the status the service answered with; 0 when none came
  // How long a refusing service asked to be left alone (its Retry-After, in seconds);
  // empty when it named no time.
  std::optional<std::chrono::seconds> retry_after;
};

class PageFetcher {
 public:
  virtual ~PageFetcher() = default;
  // Never throws. A stop request ends a transfer early, as a failed fetch.
  virtual FetchResult Fetch(const std::string& url, std::stop_token stop = {}) = 0;
};

}  // namespace orvelta
