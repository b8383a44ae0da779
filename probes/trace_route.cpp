#include "probes/trace_route.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "format/ip_address.h"
#include "probes/address_text.h"
#include "probes/hop_probe.h"
#include "probes/icmp_packet.h"
#include "status/status_words.h"

namespace orvelta {
namespace {

// A Destination Unreachable answer: ICMP type 3 from the Linux prober (for either
// family), or one of the system's "destination ... unreachable" statuses on Windows:
// 11002 to 11005, and for IPv6 also 11040 (unreachable, no finer reason) and 11045
// (beyond the source's scope).
bool IsUnreachable(std::uint32_t status) {
  return status == kIcmpDestinationUnreachable || (status >= 11002 && status <= 11005) ||
         status == 11040 || status == 11045;
}

constexpr char kSocketsFailedText[] = "Unable to initialize the Windows Sockets";
constexpr char kNoIcmpText[] = "Unable to Open an Icmp File Handle";
constexpr char kLineBreak[] = "\r\n";

// Positions in the attempt log that the early rule reads (0-based), and the TTLs it
// compares them with.
constexpr std::size_t kFourthAttempt = 3;
constexpr std::size_t kFifthAttempt = 4;
constexpr int kFifthAttemptNumber = 5;
constexpr std::int16_t kFirstThreeUnansweredTtl = 1;  // the 4th attempt still at TTL 1
constexpr std::int16_t kTwoOfFourAnsweredTtl = 3;     // the 5th attempt at TTL 3 or more

// The silence bound, counted from the probes' answers.
class SilenceBound {
 public:
  // Records one attempt's answer; true when its TTL should be passed over.
  bool PassOver(int attempt_number, bool answered) {
    silent_in_row_ = answered ? 0 : silent_in_row_ + 1;
    if (answered || attempt_number < kFifthAttemptNumber) return false;
    if (attempt_number > kFifthAttemptNumber) ++unanswered_after_fifth_;
    if (silent_in_row_ < kSilentTriesBeforeSkip) return false;
    silent_in_row_ = 0;
    return true;
  }
  bool Exhausted() const { return unanswered_after_fifth_ >= kUnansweredLimitAfterFifth; }

 private:
  int silent_in_row_ = 0;
  int unanswered_after_fifth_ = 0;
};

// The TTL of the attempt at `position`, or 0 before it was made.
std::int16_t AttemptTtl(const TraceState& trace, std::size_t position) {
  return position < trace.attempts.size() ? trace.attempts[position] : 0;
}

// Ends the trace: says why, after the verdict when there is one.
void End(TraceState& trace, ProbeSink& sink, TraceEnd end, const std::string& detail = {}) {
  trace.end = end;
  trace.end_detail = detail;
  sink.TraceChanged(TraceStep::kEnded, trace);
}

void Decide(TraceState& trace, ProbeSink& sink, const char* verdict, TraceEnd end,
            const std::string& detail = {}) {
  trace.verdict = verdict;
  sink.TraceChanged(TraceStep::kDecided, trace);
  End(trace, sink, end, detail);
}

// Where the probes of a trace go, and what an answer from there shows as its host.
struct Destination {
  std::uint32_t ipv4 = 0;         // network byte order, for a trace over IPv4
  std::optional<IpAddress> ipv6;  // set for a trace over IPv6
  std::string reached_text;       // the destination's own host text
};

Destination DestinationOf(const std::string& address_text) {
  const auto parsed = ParseIpv6Address(address_text);
  const IpAddress* address = std::get_if<IpAddress>(&parsed);
  if (address == nullptr) {
    // Not checked for kAddressNone: such a destination gets no answer, and the attempt
    // log decides the row as for any silent address.
    return {.ipv4 = InetAddr(address_text), .reached_text = address_text};
  }
  // A mapped address is its IPv4 address: answers come from that, over IPv4.
  if (const std::optional<IpAddress> ipv4 = Ipv4OfMapped(*address)) {
    return {.ipv4 = InetAddr(ipv4->ToText()), .reached_text = ipv4->ToText()};
  }
  // The canonical text, whatever form was typed, and without the zone (senders carry
  // none).
  return {.ipv6 = *address, .reached_text = IpAddress::Ipv6(address->Ipv6Value()).ToText()};
}

}  // namespace

AddressFamily TraceFamily(const std::string& address_text) {
  return DestinationOf(address_text).ipv6 ? AddressFamily::kIpv6 : AddressFamily::kIpv4;
}

void RunTraceRoute(const std::string& address_text, TraceState& trace, ProbeSink& sink,
                   SocketsPlatform& sockets, EchoProberSource& source, std::stop_token stop,
                   const std::string& icmp_hint) {
  // The trace log is left as it is until the trace has an endpoint to probe with.
  trace.attempts.clear();
  trace.hops.clear();
  trace.verdict.clear();
  trace.end.reset();
  trace.end_detail.clear();
  sink.TraceChanged(TraceStep::kAttemptsCleared, trace);
  const std::int32_t payload_size = kTracePayloadSize;

  // Released last, after the ICMP endpoint below.
  SocketsSession session(sockets, sink);
  if (!session.Started()) {
    sink.ShowNotice(Notice{kSocketsFailedText, kTraceTitle});
    Decide(trace, sink, kStatusFailed, TraceEnd::kStartFailed, kSocketsFailedText);
    return;
  }
  const Destination destination = DestinationOf(address_text);
  const std::unique_ptr<EchoProber> prober =
      destination.ipv6 ? source.OpenProberFor(AddressFamily::kIpv6) : source.OpenProber();
  if (prober == nullptr) {
    // The message itself stays as it is; the hint under it says how to allow ICMP.
    sink.ShowNotice(Notice{kNoIcmpText, kTraceTitle, NoticeIcon::kNone, icmp_hint});
    Decide(trace, sink, kStatusFailed, TraceEnd::kStartFailed, kNoIcmpText);
    return;
  }

  trace.log = "Tracing Route to " + address_text + ":" + kLineBreak + kLineBreak;
  sink.TraceChanged(TraceStep::kLogWritten, trace);
  std::string host_text;
  std::int16_t ttl = 1;
  EchoOptions options{};
  EchoReply reply{};
  SilenceBound bound;
  int attempt_number = 0;

  while (ttl <= kLastTtl) {
    if (stop.stop_requested()) {
      End(trace, sink, TraceEnd::kStopped);
      return;
    }
    trace.attempts.push_back(ttl);
    sink.TraceChanged(TraceStep::kAttemptAdded, trace);
    ++attempt_number;
    options.ttl = static_cast<std::uint8_t>(ttl);

    if (AttemptTtl(trace, kFourthAttempt) == kFirstThreeUnansweredTtl) {
      Decide(trace, sink, kStatusFailed, TraceEnd::kFirstThreeUnanswered);
      return;
    }
    if (AttemptTtl(trace, kFifthAttempt) >= kTwoOfFourAnsweredTtl) {
      Decide(trace, sink, kStatusPassed, TraceEnd::kTwoOfFourAnswered);
      return;
    }

    sink.Waiting("an answer at TTL " + std::to_string(ttl) + ", attempt " +
                 std::to_string(attempt_number));
    const std::int16_t unanswered = destination.ipv6
                                        ? SendHopProbe(*prober, *destination.ipv6, payload_size,
                                                       host_text, reply, options, trace, sink)
                                        : SendHopProbe(*prober, destination.ipv4, payload_size,
                                                       host_text, reply, options, trace, sink);
    trace.hops.push_back(HopRecord{.attempt = attempt_number,
                                   .ttl = ttl,
                                   .answered = unanswered == 0,
                                   .round_trip_ms = unanswered == 0 ? reply.round_trip_ms : 0,
                                   .host = unanswered == 0 ? host_text : std::string(),
                                   .unreachable = unanswered == 0 && IsUnreachable(reply.status),
                                   .resends = prober->ResendsOfLastProbe(),
                                   .silence = prober->SilenceOfLastProbe()});
    sink.TraceChanged(TraceStep::kHopRecorded, trace);
    ttl = static_cast<std::int16_t>(ttl - unanswered);

    // Only a host that answered can be the destination: an empty address text must not
    // match the empty host text of a trace that nobody answered yet.
    if (!host_text.empty() && destination.reached_text == host_text) {
      trace.log += std::string(kLineBreak) + "Trace Route Complete";
      sink.TraceChanged(TraceStep::kLogWritten, trace);
      Decide(trace, sink, kStatusPassed, TraceEnd::kDestinationReached);
      return;
    }
    if (bound.PassOver(attempt_number, unanswered == 0)) ++ttl;
    if (bound.Exhausted()) {
      Decide(trace, sink, kStatusFailed, TraceEnd::kSilenceBound);
      return;
    }
    ++ttl;
  }
  // The TTL passed 255 without the destination answering.
  Decide(trace, sink, kStatusFailed, TraceEnd::kTtlLimit);
}

}  // namespace orvelta
