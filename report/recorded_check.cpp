#include "report/recorded_check.h"

namespace orvelta {

CheckReport RecordCheck(const std::string& address_text, StatusBoard& board, CheckTools& tools,
                        std::array<std::string, kRowCount> prior_statuses,
                        ReportRecorder::Listener on_change, std::stop_token stop) {
  return RecordCheck(RunTarget{.text = address_text}, board, tools, std::move(prior_statuses),
                     std::move(on_change), std::move(stop));
}

CheckReport RecordCheck(RunTarget target, StatusBoard& board, CheckTools& tools,
                        std::array<std::string, kRowCount> prior_statuses,
                        ReportRecorder::Listener on_change, std::stop_token stop) {
  ReportRecorder recorder(target.text, std::move(prior_statuses), std::move(on_change));
  RunCheck(std::move(target), board, tools, std::move(stop), {&recorder});
  return recorder.Finish();
}

}  // namespace orvelta
