// The real whois exchange: a TCP connection per question, with a time-out on the
// connect and on the whole read, and the reply capped at kWhoisReplyCap. The servers'
// addresses are looked up once and refreshed every few minutes (ResolvedAddressCache).
//
// It stays a blocking exchange on the service's worker pool rather than moving to
// asynchronous I/O: an answer takes one short round trip to a registry, the workers
// are granted in turn across clients, and answers are kept per address, so the pool is
// not what limits the endpoint; the blocking form keeps the lookup one plain function
// that the answer cache wraps.
#pragma once

#include <chrono>

#include "lookupd/ping/resolved_address_cache.h"
#include "lookupd/whois/whois_transport.h"

namespace orvelta {

inline constexpr std::chrono::milliseconds kWhoisConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kWhoisReadTimeout{10'000};

struct WhoisTimeouts {
  std::chrono::milliseconds connect = kWhoisConnectTimeout;
  // For the whole reply, not per read: a server that trickles bytes cannot hold a
  // request longer than this.
  std::chrono::milliseconds read = kWhoisReadTimeout;
};

class TcpWhoisTransport final : public WhoisTransport {
 public:
  explicit TcpWhoisTransport(WhoisTimeouts timeouts = {}) : timeouts_(timeouts) {}
  WhoisExchange Ask(const WhoisServer& server, std::string_view query_line) override;

 private:
  WhoisTimeouts timeouts_;
  ResolvedAddressCache addresses_;
};

}  // namespace orvelta
