// One window's run, from the click on "Begin" to its finished report: what the board
// shows, kept beside the run rather than in the widgets.
//
// The model starts from what the window shows (the last run's snapshot) and follows the
// run as one of its observers: each change makes a new snapshot, handed to `publish` on
// the run's thread. Rows the run has not written yet stay as they stood, dimmed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "report/report_recorder.h"
#include "run/run_observer.h"
#include "run/run_snapshot.h"

namespace orvelta {

class RunModel final : public RunObserver {
 public:
  using Publish = std::function<void(std::shared_ptr<const RunSnapshot>)>;

  // `standing` is what the window shows now (null before the first run); `target` the
  // text as typed.
  RunModel(std::string target, std::shared_ptr<const RunSnapshot> standing, Publish publish,
           ReportRecorder::Clock clock = &std::chrono::system_clock::now);

  // The board as the run begins: every row left from before, dimmed. Not published: the
  // window draws it at once, on the click.
  std::shared_ptr<const RunSnapshot> Began() const { return latest_; }
  // The newest snapshot.
  const std::shared_ptr<const RunSnapshot>& Latest() const { return latest_; }

  void Observe(const RunEvent& event, const RunState& state) override;
  // The run is over: the finished report, published.
  void Finish();

 private:
  void Share(RunSnapshot next);

  RunModel::Publish publish_;
  std::shared_ptr<const CheckReport> report_;  // the recorder's newest
  ReportRecorder recorder_;
  std::shared_ptr<const RunSnapshot> latest_;
};

// The line above a run's evidence: "Waiting for the whois service: 1.2 s so far",
// "Finished at 2026-12-13T09:05:00+01:00", "Running", or "No check has run yet.".
std::string WaitingLine(const CheckReport* report, std::chrono::system_clock::time_point now);

// The report's hidden fields as a window shows them on request, each cut to `max_bytes`
// at a character's start (the cut says how much more there is; a saved report holds it
// all). "" without a report.
std::string RawFieldsText(const CheckReport* report, std::size_t max_bytes);

}  // namespace orvelta
