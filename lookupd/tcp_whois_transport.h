// The real whois exchange: a TCP connection per question, with a time-out on the
// connect and on the whole read, and the reply capped at kWhoisReplyCap.
#pragma once

#include <chrono>

#include "lookupd/whois_transport.h"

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
};

}  // namespace orvelta
