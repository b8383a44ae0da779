// The ping endpoint: checks the request, sends the echoes through an EchoProber and
// writes the page: a heading line, then one line per echo, a reply line or "Timed out".
// A router's report (TTL expired, unreachable) is no reply: its line holds "Timed out".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "lookupd/lookup_answer.h"
#include "lookupd/ping_request.h"
#include "lookupd/public_address_filter.h"
#include "probes/echo_prober.h"
#include "web/service_words.h"

namespace orvelta {

// Echoes of one request leave at most this often, as ping does, so that a request with a
// count of 4 is not a burst (ms).
inline constexpr std::chrono::milliseconds kEchoInterval{1000};

struct PingSettings {
  // Refuse the destinations IsRefusedWhenPublic() names, the host's own among them.
  bool public_only = false;
  HostAddressCheck is_host_address = nullptr;
  std::chrono::milliseconds interval = kEchoInterval;
  // How the service waits between echoes; tests replace it.
  std::function<void(std::chrono::milliseconds)> pause = nullptr;
};

class PingService {
 public:
  PingService(EchoProberSource& probers, PingSettings settings);

  // Answers GET /co/Ping.vbs.asp with query `params`.
  LookupAnswer Ping(const QueryParams& params);

 private:
  EchoProberSource& probers_;
  PingSettings settings_;
};

// The page lines, exposed for the tests.
std::string PingHeading(const std::string& address_text, int size);
std::string EchoLine(const EchoReply& reply, int size);
inline const std::string kTimedOutLine = std::string(kTimedOutWord) + ".\n";
inline const std::string kBadDestinationLine = std::string(kBadDestinationWord) + ".\n";

}  // namespace orvelta
