// What one trace produces: its attempt log, its trace log, the evidence of each probe,
// and how and with what verdict it ended.
//
// A plain value that the trace writes and its caller owns, so that the trace reads its
// own attempts back as numbers rather than asking a window what it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvelta {

// One probe attempt of a trace, as a report lists it.
struct HopRecord {
  int attempt = 0;  // 1-based
  int ttl = 0;
  bool answered = false;
  std::int32_t round_trip_ms = 0;  // when answered
  std::string host;                // who answered, dotted; "" when nobody did
  bool unreachable = false;        // the answer was a Destination Unreachable
  int resends = 0;                 // sent again after a rate-limited silence
  std::string silence;             // what a batch judged of its last silence, and why
  friend bool operator==(const HopRecord&, const HopRecord&) = default;
};

// How a trace came to its end.
enum class TraceEnd {
  kDestinationReached,
  kFirstThreeUnanswered,  // the early rule: "Failed"
  kTwoOfFourAnswered,     // the early rule: "Passed"
  kTtlLimit,              // the TTL passed the last one without the destination answering
  kSilenceBound,          // too many unanswered attempts after the fifth
  kStartFailed,           // the socket library or the ICMP endpoint could not be had
  kStopped,               // the run was asked to stop
};

struct TraceState {
  // The attempt log: the TTL of each attempt, in order.
  std::vector<std::int16_t> attempts;
  // The trace log: the heading, one hop line per answered probe, the completion line.
  std::string log;
  std::vector<HopRecord> hops;
  // "Passed" or "Failed" once the trace has decided; "" before, and after a stop.
  std::string verdict;
  std::optional<TraceEnd> end;
  std::string end_detail;  // the failure that ended a trace that could not start
};

}  // namespace orvelta
