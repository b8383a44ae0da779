// One RFC 3912 exchange with one whois server, behind an interface so that the referral
// rules are tested with fakes and the socket code only moves bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "lookupd/whois/whois_server.h"

namespace orvelta {

// The most of a registry reply that is kept, in bytes (256 KiB); the rest is not read.
inline constexpr std::size_t kWhoisReplyCap = 256 * 1024;

struct WhoisExchange {
  enum class Status {
    kAnswered,     // the server closed the connection after its reply (maybe capped)
    kUnreachable,  // no address, refused, or the connect time-out ran out
    kTimedOut,     // connected, but the reply did not end within the read time-out
  };
  Status status = Status::kUnreachable;
  std::string text;     // the reply, at most kWhoisReplyCap bytes
  bool capped = false;  // the server had more to say than kWhoisReplyCap
  std::string reason;   // one line for the operator when status is not kAnswered
};

class WhoisTransport {
 public:
  virtual ~WhoisTransport() = default;
  // Connects to `server`, sends `query_line` ended by CRLF and reads the reply until the
  // server closes. Never throws.
  virtual WhoisExchange Ask(const WhoisServer& server, std::string_view query_line) = 0;

  // The same exchange without waiting: `done` is called once with its outcome, on the
  // transport's own thread. A transport that cannot wait answers at once.
  using Done = std::function<void(WhoisExchange)>;
  virtual void AskLater(const WhoisServer& server, std::string_view query_line, Done done) {
    done(Ask(server, query_line));
  }
  // Calls `then` after `delay` on the transport's thread, holding no thread meanwhile;
  // false when this transport has no timers (the caller then does not wait).
  virtual bool After(std::chrono::milliseconds /*delay*/, std::function<void()> /*then*/) {
    return false;
  }
};

}  // namespace orvelta
