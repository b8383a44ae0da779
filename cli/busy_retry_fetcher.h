// A page fetcher that waits out a busy service. Many addresses at once meet the
// service's caps on requests per client and on clients; it answers 429 (Too Many
// Requests) or 503 (Service Unavailable), which says nothing about the address. Such an
// answer is asked again after the time the service names in Retry-After (or a short
// back-off when it names none), for as long as the row's time budget lasts. Only when
// the budget runs out does the row fail, and its reason then names the service's
// answer and how long it was waited on.
#pragma once

#include <chrono>

#include "web/page_fetcher.h"

namespace orvelta::cli {

struct BusyRetryLimits {
  // The time a row may spend on a busy service: as long as one fetch may take, so a
  // busy service costs a row no more than a silent one does.
  std::chrono::milliseconds budget{15000};
  // The wait when the service names none, doubled after each refusal up to the most.
  std::chrono::milliseconds first_wait{250};
  std::chrono::milliseconds most_wait{4000};
};

class BusyRetryFetcher final : public PageFetcher {
 public:
  BusyRetryFetcher(PageFetcher& inner, BusyRetryLimits limits = {});
  FetchResult Fetch(const std::string& url, std::stop_token stop = {}) override;

 private:
  PageFetcher& inner_;
  BusyRetryLimits limits_;
};

}  // namespace orvelta::cli
