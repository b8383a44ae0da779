// What an endpoint answers: the HTTP status, the text page, and a short outcome word for
// the request log. Errors are answers too; nothing is thrown.
#pragma once

#include <map>
#include <string>

namespace orvelta {

// The decoded query of a request, as the HTTP library hands it over: repeated keys keep
// every value, in order.
using QueryParams = std::multimap<std::string, std::string>;

// Answers 200 "ok" while the service accepts requests; for load balancers' checks.
inline constexpr char kHealthPath[] = "/healthz";

inline constexpr int kHttpOk = 200;
inline constexpr int kHttpBadRequest = 400;
inline constexpr int kHttpTooManyRequests = 429;
inline constexpr int kHttpNotImplemented = 501;
inline constexpr int kHttpBadGateway = 502;
inline constexpr int kHttpUnavailable = 503;

struct LookupAnswer {
  int status = kHttpOk;
  std::string body;              // text/plain; one line ended by "\n" for every error status
  std::string outcome;           // one word or two for the log, e.g. "reply", "timed-out"
  long age_seconds = -1;         // how old a kept page is, for the Age header; -1: not said
  long retry_after_seconds = 0;  // for the Retry-After header of a refusal; 0: not said
  std::string content_type;      // empty: text/plain; charset=utf-8
};

// An error answer whose body is `reason` on one line.
inline LookupAnswer ErrorAnswer(int status, std::string reason, std::string outcome) {
  return {status, std::move(reason) + "\n", std::move(outcome)};
}

// The first value of `key`, or nullptr when the query has none.
inline const std::string* FirstParam(const QueryParams& params, const std::string& key) {
  auto found = params.find(key);
  return found == params.end() ? nullptr : &found->second;
}

}  // namespace orvelta
