// The real whois exchange: a TCP connection per question, with a time-out on the
// connect and on the whole read, and the reply capped at kWhoisReplyCap. The servers'
// addresses are looked up once and refreshed every few minutes (ResolvedAddressCache).
//
// Asynchronous on an I/O thread of its own, with its deadlines on timers: a registry
// that is slow or silent holds a socket and a timer, never a thread, so hundreds of
// exchanges to a registry that does not answer delay none to one that does. Name
// look-ups, which the system resolver only does blocking, run on a small pool apart and
// are kept, so they are rare.
#pragma once

#include <chrono>
#include <memory>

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
  explicit TcpWhoisTransport(WhoisTimeouts timeouts = {});
  ~TcpWhoisTransport() override;
  TcpWhoisTransport(const TcpWhoisTransport&) = delete;
  TcpWhoisTransport& operator=(const TcpWhoisTransport&) = delete;

  // Waits for the exchange; never call it from the transport's own thread.
  WhoisExchange Ask(const WhoisServer& server, std::string_view query_line) override;
  void AskLater(const WhoisServer& server, std::string_view query_line, Done done) override;
  bool After(std::chrono::milliseconds delay, std::function<void()> then) override;

  // Ends every exchange and wait under way (their callers are told, "service stopping")
  // and stops the thread. Called once nothing new will be asked; the destructor calls it.
  void Shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvelta
