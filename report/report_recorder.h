// Follows a run as one of its observers and writes down, on the way, a CheckReport of
// it: each row's status, when its stage began and ended, and all the evidence the run
// offers. It decides nothing: every status and page comes from the run's own state.
//
// The recorder lives on the run's thread. Whoever shows the report live gets a fresh
// snapshot after every change through `on_change`, on that same thread.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "report/check_report.h"
#include "run/run_observer.h"

namespace orvelta {

// What a report keeps of the ping and whois pages. A page may be a megabyte, and output
// that prints no page (a table, CSV) needs only what is read from it: the row's reason
// and who holds the address. Those are then read from the run's own page as its row is
// decided, and the report holds no copy of it.
enum class PageKeeping { kWholePages, kReadingsOnly };

class ReportRecorder final : public RunObserver {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Listener = std::function<void(std::shared_ptr<const CheckReport>)>;

  // `address_text` is the target as typed. `prior_statuses` are what the rows show
  // before the run (the run overwrites only the rows it reaches).
  ReportRecorder(std::string address_text, std::array<std::string, kRowCount> prior_statuses,
                 Listener on_change = {}, Clock clock = &std::chrono::system_clock::now,
                 PageKeeping pages = PageKeeping::kWholePages);

  // Marks the report finished (at the clock's time) and returns it.
  const CheckReport& Finish();
  const CheckReport& Report() const { return report_; }
  // The report itself, moved out once the recorder is done with it: a copy would hold
  // each page twice for a moment.
  CheckReport TakeReport() { return std::move(report_); }

  void Observe(const RunEvent& event, const RunState& state) override;

 private:
  void FollowTrace(TraceStep step, const TraceState& trace);
  void ReadPage(Row row, const PageRequest& request);
  void Notify();

  Listener on_change_;
  Clock clock_;
  PageKeeping pages_;
  CheckReport report_;
  std::array<std::chrono::system_clock::time_point, kRowCount> stage_began_{};
};

}  // namespace orvelta
