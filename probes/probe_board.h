// The part of the window that the probes read and write.
//
// The lookup and the trace never touch a widget: they speak to this board, which the
// app implements over the real window (marshalling every call to the UI thread) and
// tests implement with plain members. Every call returns only after the change has been
// applied, so the order of calls is the order the user sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvelta {

inline constexpr char kAppTitle[] = "Orvelta";

enum class NoticeIcon { kNone, kExclamation };

// One probe attempt of a trace, as a report lists it.
struct HopRecord {
  int attempt = 0;  // 1-based
  int ttl = 0;
  bool answered = false;
  std::int32_t round_trip_ms = 0;  // when answered
  std::string host;                // who answered, dotted; "" when nobody did
  bool unreachable = false;        // the answer was a Destination Unreachable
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
  kStopped,               // the window closed
};

// A modal message box with an OK button.
struct Notice {
  std::string text;
  std::string title = kAppTitle;
  NoticeIcon icon = NoticeIcon::kNone;
  // A second, smaller paragraph under the text: what the user can do about it.
  std::string informative;

  friend bool operator==(const Notice&, const Notice&) = default;
};

class ProbeBoard {
 public:
  virtual ~ProbeBoard() = default;

  // Shows the box and returns once the user has closed it.
  virtual void ShowNotice(const Notice& notice) = 0;
  // True once the window has closed: the caller ends at its next step.
  virtual bool StopRequested() = 0;

  // The address field, read anew at every call: edits during a run take effect.
  virtual std::string AddressText() = 0;

  // The attempt log: one item per probe attempt.
  virtual void ClearAttempts() = 0;
  virtual void AddAttempt(const std::string& item) = 0;
  // The item at a 0-based position, or "" past the last one.
  virtual std::string AttemptAt(std::size_t position) = 0;

  // The trace log.
  virtual std::string TraceLog() = 0;
  virtual void SetTraceLog(const std::string& text) = 0;

  // The Tracert row's status text.
  virtual void SetTracertStatus(const std::string& text) = 0;

  // Evidence for a report of the run, beside what the fields show. A board that shows
  // only the verdicts keeps none of it.
  //
  // The run is about to block on `what` ("an answer at TTL 4"); the next call of any
  // kind on the board means the wait is over.
  virtual void RecordWaiting(const std::string& /*what*/) {}
  virtual void RecordHop(const HopRecord& /*hop*/) {}
  virtual void RecordTraceEnd(TraceEnd /*end*/, const std::string& /*detail*/) {}
};

}  // namespace orvelta
