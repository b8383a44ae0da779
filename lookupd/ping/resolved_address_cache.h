// The addresses of the whois servers the service asks, looked up once and kept for
// kAddressRefresh rather than per request: the root and the registries are a handful
// of names, and a fresh lookup on every request was a quarter of the whois endpoint's
// time. getaddrinfo gives no record TTL, so the addresses are refreshed on a fixed
// interval, short enough to follow a registry that moves. Failed lookups are not kept.
// Thread-safe.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvelta {

inline constexpr std::chrono::minutes kAddressRefresh{5};

// One address to connect to, as getaddrinfo gives it.
struct ResolvedAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

struct Resolution {
  std::vector<ResolvedAddress> addresses;
  std::string error;  // set when there are none
};

class ResolvedAddressCache {
 public:
  using Clock = std::chrono::steady_clock;
  // Looks up `host` for TCP `port`; the system resolver unless a test gives another.
  using Resolver = std::function<Resolution(const std::string& host, const std::string& port)>;

  explicit ResolvedAddressCache(Resolver resolver = nullptr,
                                std::function<Clock::time_point()> now = Clock::now);

  Resolution Resolve(const std::string& host, const std::string& port);

 private:
  struct Kept {
    Resolution resolution;
    Clock::time_point resolved_at;
  };
  Resolver resolver_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::map<std::string, Kept> kept_;  // by "host port"; a handful of servers
};

// The system resolver: getaddrinfo for TCP.
Resolution SystemResolve(const std::string& host, const std::string& port);

}  // namespace orvelta
