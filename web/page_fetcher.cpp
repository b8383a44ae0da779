#include "web/page_fetcher.h"

#include <utility>

namespace orvelta {

FetchResult FailedFetch(FetchFailureKind kind, std::string reason, int http_status) {
  // The text lands in a one-line field.
  for (char& ch : reason) {
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  }
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  FetchResult result{.ok = false, .http_status = http_status, .failure_kind = kind};
  result.text = kind == FetchFailureKind::kStopped ? reason : "Fetch failed: " + reason;
  result.reason = std::move(reason);
  return result;
}

std::string HttpStatusReason(int status) {
  return "the service answered with HTTP status " + std::to_string(status);
}

}  // namespace orvelta
