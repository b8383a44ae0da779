/*
 * Caches getaddrinfo results per host and port. Resolve answers from the map while an entry is
 * younger than kAddressRefresh; otherwise it asks the resolver and stores only lookups that gave
 * addresses.
 */
#include "lookupd/ping/resolved_address_cache.h"

#include <netdb.h>

#include <cstring>

namespace orvelta {

Resolution SystemResolve(const std::string& host, const std::string& port) {
  Resolution resolution;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for SOCK_STREAM returns only TCP entries, and AF_UNSPEC lets both families through.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
    resolution.error = gai_strerror(error);
    return resolution;
  }
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    // An entry that would not fit in sockaddr_storage is skipped rather than copied.
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress address;
    address.family = entry->ai_family;
    address.socktype = entry->ai_socktype;
    address.protocol = entry->ai_protocol;
    std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    resolution.addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (resolution.addresses.empty()) resolution.error = "no address";
  return resolution;
}

// A null resolver falls back to SystemResolve.
ResolvedAddressCache::ResolvedAddressCache(Resolver resolver,
                                           std::function<Clock::time_point()> now)
    : resolver_(resolver ? std::move(resolver) : SystemResolve), now_(std::move(now)) {}

Resolution ResolvedAddressCache::Resolve(const std::string& host, const std::string& port) {
  const std::string key = host + " " + port;
  {
    std::lock_guard lock(mutex_);
    if (auto found = kept_.find(key);
        found != kept_.end() && now_() - found->second.resolved_at < kAddressRefresh) {
      return found->second.resolution;
    }
  }
  // Looked up outside the lock: a slow resolver must not hold up requests for others.
  Resolution resolution = resolver_(host, port);
  // An empty result is returned but not kept, so the next request tries again.
  if (resolution.addresses.empty()) return resolution;
  std::lock_guard lock(mutex_);
  kept_[key] = Kept{resolution, now_()};
  return resolution;
}

}  // namespace orvelta
