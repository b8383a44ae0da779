/*
 * Runs one check with a ReportRecorder as the run's observer and returns what it recorded. The
 * text overload wraps the address in a RunTarget and passes it on; the other runs, finishes the
 * recorder, then moves the report out.
 */
#include "report/recorded_check.h"

namespace orvelta {

CheckReport RecordCheck(const std::string& address_text, StatusBoard& board, CheckTools& tools,
                        std::array<std::string, kRowCount> prior_statuses,
                        ReportRecorder::Listener on_change, std::stop_token stop,
                        PageKeeping pages) {
  return RecordCheck(RunTarget{.text = address_text}, board, tools, std::move(prior_statuses),
                     std::move(on_change), std::move(stop), pages);
}

CheckReport RecordCheck(RunTarget target, StatusBoard& board, CheckTools& tools,
                        std::array<std::string, kRowCount> prior_statuses,
                        ReportRecorder::Listener on_change, std::stop_token stop,
                        PageKeeping pages) {
  ReportRecorder recorder(target.text, std::move(prior_statuses), std::move(on_change),
                          &std::chrono::system_clock::now, pages);
  RunCheck(std::move(target), board, tools, std::move(stop), {&recorder});
  // Finish stamps the finish time, clears any waiting and sends the finished snapshot to
  // `on_change`, so it must come before TakeReport.
  recorder.Finish();
  // Moved out rather than copied, so each kept page is not held twice.
  return recorder.TakeReport();
}

}  // namespace orvelta
