// Whoever follows a run, such as a window's run model or the report recorder: after each
// change of the run's state it is told what changed and handed the state to read.
#pragma once

#include "probes/probe_sink.h"
#include "run/run_state.h"
#include "run/status_board.h"

namespace orvelta {

enum class RunStep {
  kStageBegan,  // `row`'s stage starts
  kStageEnded,  // `row`'s stage is over (its verdict may come later: Resolvable's does)
  kTicked,      // `row` is ticked
  kStatus,      // `row` has a new status text
  kLookedUp,    // `lookup` holds the reverse lookup's answer
  kHostName,    // `host_name` is written
  kRequested,   // `row`'s page (Pingable or DNS Whois) is asked for at its url
  kPage,        // `row`'s page has come back, or the ping page was emptied
  kWaiting,     // `waiting_for` says on what the run now blocks
  kTrace,       // the trace changed as `trace_step` says
};

struct RunEvent {
  RunStep step;
  Row row = Row::kIpFormat;
  TraceStep trace_step = TraceStep::kAttemptsCleared;
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Called on the run's thread.
  virtual void Observe(const RunEvent& event, const RunState& state) = 0;
};

}  // namespace orvelta
