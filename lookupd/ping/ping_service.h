// The ping endpoint: checks the request, sends the echoes and writes the page: a heading
// line, then one line per echo, a reply line or "Timed out". A router's report (TTL
// expired, unreachable) is no reply: its line holds "Timed out". IPv6 destinations get the
// same page with IPv6 text.
//
// Ping() sends through an EchoProber and waits on the calling thread; the service itself
// plans here and sends on its I/O threads (async_pinger.h), writing the same lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "format/ip_address.h"
#include "lookupd/lookup_answer.h"
#include "lookupd/ping/ping_request.h"
#include "lookupd/ping/public_address_filter.h"
#include "probes/echo_prober.h"
#include "probes/icmp_packet.h"
#include "wire/service_words.h"

namespace orvelta {

// Echoes of one request leave at most this often, as ping does, so that a request with a
// count of 4 is not a burst (ms).
inline constexpr std::chrono::milliseconds kEchoInterval{1000};

// Pings outstanding at once in one service, each with one echo out at a time. Within the
// 65,536 sequence numbers of one socket, with room for late answers.
inline constexpr int kDefaultMaxOutstandingPings = 16384;
inline constexpr int kMostOutstandingPings = 32768;

struct PingSettings {
  // Refuse the destinations IsRefusedWhenPublic() names, the host's own among them.
  bool public_only = false;
  HostAddressCheck is_host_address = nullptr;
  std::chrono::milliseconds interval = kEchoInterval;
  // How the service waits between echoes; tests replace it.
  std::function<void(std::chrono::milliseconds)> pause = nullptr;
};

// A request checked and ready to send, or answered already (a malformed request, a bad
// or refused destination).
struct PingPlan {
  std::optional<LookupAnswer> answer;  // set when nothing is to be sent
  PingRequest request;
  IpAddress destination;
  std::string heading;  // the page's first line
};

class PingService {
 public:
  PingService(EchoProberSource& probers, PingSettings settings);

  // Answers GET /co/Ping.vbs.asp with query `params`.
  LookupAnswer Ping(const QueryParams& params);

  // Reads and checks the request; sends nothing.
  PingPlan Plan(const QueryParams& params) const;
  const PingSettings& settings() const { return settings_; }

 private:
  EchoProberSource& probers_;
  PingSettings settings_;
};

// The page lines, exposed for the tests. The heading shows the address text as sent, with
// the bytes EscapedText() escapes written as \xNN.
std::string PingHeading(const std::string& address_text, int size);
std::string EchoLine(const EchoReply& reply, int size);
// One echo's line from what answered it: `sender` as text, `ttl` the one sent.
std::string EchoLine(IcmpAnswerKind kind, const std::string& sender, int round_trip_ms, int ttl,
                     int size);
inline const std::string kTimedOutLine = std::string(kTimedOutWord) + ".\n";
inline const std::string kBadDestinationLine = std::string(kBadDestinationWord) + ".\n";

}  // namespace orvelta
