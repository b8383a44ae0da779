// One blocking HTTP GET, behind an interface so that the lookups are tested without a
// network.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvelta {

// Why a fetch failed, so that a reader tells failures apart without parsing their words.
enum class FetchFailureKind {
  kNone,            // the page came
  kRefused,         // nothing took the connection (refused, or no route to the service)
  kNameNotFound,    // the service's host name did not resolve
  kTimedOut,        // connecting or the whole transfer ran past its bound
  kTooLarge,        // the page is larger than the fetcher takes
  kHttpStatus,      // an answer with a status outside 200-299, kept in http_status
  kStopped,         // a stop request ended it
  kBadUrl,          // an unsupported or malformed URL
  kConnectionLost,  // the exchange broke off: a reset, an answer that was not HTTP, ...
  kLibrary,         // the HTTP library could not start or go on, or memory ran out
};

struct FetchResult {
  bool ok = false;      // a page came back with a status of 200 to 299
  std::string text;     // the page when ok; otherwise a one-line description of the failure
  int http_status = 0;  // the status the service answered with; 0 when none came
  FetchFailureKind failure_kind = FetchFailureKind::kNone;
  // The failure in words without the field's "Fetch failed: " lead-in; empty when ok.
  std::string reason;
  // How long a refusing service asked to be left alone (its Retry-After, in seconds);
  // empty when it named no time.
  std::optional<std::chrono::seconds> retry_after;
  // What a refusing service said about it: the first line of its body as plain text,
  // at most kServiceExplanationBytes; empty when the body said nothing on a line.
  std::string service_explanation;
};

// Room for a sentence such as "whois root whois.example.net:43 has no address:
// Temporary failure in name resolution"; a service that writes more is cut, so that
// the reason stays one line of a table.
inline constexpr std::size_t kServiceExplanationBytes = 200;

// A failed fetch of `kind`: `reason` put on one line, and the field's text made from it
// ("Fetch failed: " and the reason; a stop's reason is its whole line).
FetchResult FailedFetch(FetchFailureKind kind, std::string reason, int http_status = 0);

// "the service answered with HTTP status 502", and when the service explained itself,
// its words after a colon: "the service answered with HTTP status 502: whois root
// whois.example.net:43 has no address". The reason of a kHttpStatus failure.
std::string HttpStatusReason(int status, std::string_view explanation = {});

// A service's answer with `status` outside 200-299 as a failed fetch, explained by the
// first line of `body` (the service's own words; a markup page explains nothing on its
// first line and is left out).
FetchResult RefusedFetch(int status, std::string_view body);

class PageFetcher {
 public:
  virtual ~PageFetcher() = default;
  // Never throws. A stop request ends a transfer early, as a failed fetch.
  virtual FetchResult Fetch(const std::string& url, std::stop_token stop = {}) = 0;
};

}  // namespace orvelta
