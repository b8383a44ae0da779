// The bounds every real page fetcher keeps, whatever library does the HTTP: a dead,
// slow, huge or refusing service never hangs the caller and never hands back a page.
#pragma once

#include <chrono>
#include <cstddef>

namespace orvelta {

inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kTransferTimeout{15000};
inline constexpr std::size_t kMaxPageBytes = 1024 * 1024;

struct FetchLimits {
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  // The whole transfer, connecting included.
  std::chrono::milliseconds transfer_timeout = kTransferTimeout;
  // A page of exactly this many bytes is still fetched; one byte more fails.
  std::size_t max_page_bytes = kMaxPageBytes;
};

}  // namespace orvelta
