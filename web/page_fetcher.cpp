#include "web/page_fetcher.h"

#include <utility>

#include "web/peer_text.h"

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

std::string HttpStatusReason(int status, std::string_view explanation) {
  std::string reason = "the service answered with HTTP status " + std::to_string(status);
  if (!explanation.empty()) reason += ": " + std::string(explanation);
  return reason;
}

FetchResult RefusedFetch(int status, std::string_view body) {
  std::string explanation = FirstPeerLine(body, kServiceExplanationBytes);
  // A proxy's or server's error page in HTML: its first line is a tag, not a sentence.
  if (explanation.starts_with('<')) explanation.clear();
  FetchResult refused =
      FailedFetch(FetchFailureKind::kHttpStatus, HttpStatusReason(status, explanation), status);
  refused.service_explanation = std::move(explanation);
  return refused;
}

}  // namespace orvelta
