// The page fetcher that makes a real HTTP GET, through libcurl.
//
// One call is one transfer with its own handles, so separate calls may run on separate
// threads at once. A dead, slow, huge or refusing service never hangs the caller and
// never hands back a page: the connect and whole-transfer time-outs bound the wait, a
// page over the size limit fails, and so does any status outside 200-299. Redirects are
// not followed (a 3xx is a failed fetch). Proxies come from the environment (http_proxy,
// https_proxy, all_proxy, no_proxy), read by libcurl at each transfer.
#pragma once

#include <stop_token>
#include <string>

#include "web/fetch_limits.h"
#include "web/page_fetcher.h"

namespace orvelta {

class CurlPageFetcher final : public PageFetcher {
 public:
  explicit CurlPageFetcher(FetchLimits limits = {});

  // Only http and https URLs are fetched. A stop request ends the transfer within
  // moments, as a failed fetch.
  FetchResult Fetch(const std::string& url, std::stop_token stop = {}) override;

  const FetchLimits& limits() const { return limits_; }

 private:
  FetchLimits limits_;
};

}  // namespace orvelta
