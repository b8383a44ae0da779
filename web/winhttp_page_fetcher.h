// The page fetcher that makes a real HTTP GET on Windows, through WinHTTP.
//
// It keeps the rules of the Linux fetcher: only http and https, 5 s to connect, 15 s for
// the whole transfer, no redirects (a 3xx is a failed fetch), at most 1 MiB of page,
// any status outside 200-299 fails, and the failure texts read the same. Proxies come
// from the system's settings (the user's proxy configuration, automatic discovery where
// the system has it). WinHTTP runs asynchronously so that the caller's thread only
// waits: a stop request or the transfer deadline ends the call within moments, and the
// request's handles are closed behind it.
// One call is one transfer with its own handles; calls may run on several threads.
#pragma once

#include <stop_token>
#include <string>

#include "web/fetch_limits.h"
#include "web/page_fetcher.h"

namespace orvelta {

// Where requests go: through the system's proxy settings (the program's choice), or
// straight to the service. Finding the system's settings may ask the network for a
// proxy configuration (WPAD), which loopback tests must not do.
enum class ProxySettings { kSystem, kDirect };

class WinHttpPageFetcher final : public PageFetcher {
 public:
  explicit WinHttpPageFetcher(FetchLimits limits = {}, ProxySettings proxy = ProxySettings::kSystem)
      : limits_(limits), proxy_(proxy) {}

  FetchResult Fetch(const std::string& url, std::stop_token stop = {}) override;

  const FetchLimits& limits() const { return limits_; }

 private:
  FetchLimits limits_;
  ProxySettings proxy_;
};

}  // namespace orvelta
