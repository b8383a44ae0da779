// One RDAP GET over HTTPS, behind an interface so that the redirect and fallback rules
// are tested with fakes, and the TLS code only moves bytes. Asynchronous: the answer
// comes to `done` on the service's I/O threads; no thread waits for a registry.
#pragma once

#include <functional>
#include <string>

#include "registry/rdap_url.h"

namespace orvelta {

struct RdapReply {
  enum class Status {
    kAnswered,  // an HTTP answer came whole (any status)
    kTooLarge,  // the body passed kRdapAnswerCap
    kFailed,    // no connection, a certificate that does not prove the host, a time-out
  };
  Status status = Status::kFailed;
  int http_status = 0;
  std::string body;
  std::string location;   // of a redirect, as sent
  long retry_after = -1;  // seconds, of a 429 or 503 that says it
  std::string reason;     // one line for the operator when not kAnswered
};

class RdapFetcher {
 public:
  using Done = std::function<void(RdapReply)>;
  virtual ~RdapFetcher() = default;
  // Never throws; `done` is called exactly once.
  virtual void Fetch(const RdapUrl& url, Done done) = 0;
};

}  // namespace orvelta
