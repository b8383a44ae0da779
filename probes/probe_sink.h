// What the probes tell whoever runs them: the messages for the user, what they are about
// to wait for, and each change they make to their trace's state.
//
// Write-only: the probes keep what they produce in a TraceState they are handed and
// never ask the sink anything back, so a sink can hand each call on to a window or a
// report without a round trip.
#pragma once

#include <string>

#include "probes/trace_state.h"

namespace orvelta {

inline constexpr char kAppTitle[] = "Orvelta";

enum class NoticeIcon { kNone, kExclamation };

// A modal message box with an OK button.
struct Notice {
  std::string text;
  std::string title = kAppTitle;
  NoticeIcon icon = NoticeIcon::kNone;
  // A second, smaller paragraph under the text: what the user can do about it.
  std::string informative;

  friend bool operator==(const Notice&, const Notice&) = default;
};

// Which part of a TraceState a trace has just changed.
enum class TraceStep {
  kAttemptsCleared,  // the trace starts: attempts, hops and its end are emptied
  kAttemptAdded,     // attempts.back() is new
  kLogWritten,       // log holds a new text
  kHopRecorded,      // hops.back() is new
  kDecided,          // verdict holds the Tracert row's verdict
  kEnded,            // end (and end_detail) say why the trace ended
};

class ProbeSink {
 public:
  virtual ~ProbeSink() = default;

  // Shows the box and returns once the user has closed it.
  virtual void ShowNotice(const Notice& notice) = 0;
  // The probe is about to block on `what` ("an answer at TTL 4"); the next call of any
  // kind means the wait is over.
  virtual void Waiting(const std::string& /*what*/) {}
  // `trace` has just changed as `step` says.
  virtual void TraceChanged(TraceStep /*step*/, const TraceState& /*trace*/) {}
};

}  // namespace orvelta
