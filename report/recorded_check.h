// One check run written down as a report: RunCheck over a board, with a ReportRecorder
// following it. The one function that every front end runs for an address, on its own
// worker thread.
#pragma once

#include <array>
#include <stop_token>
#include <string>

#include "report/check_report.h"
#include "report/report_recorder.h"
#include "run/check_run.h"

namespace orvelta {

// Checks `address_text` on `board` and returns the finished report. `prior_statuses` are
// what the rows showed before; `on_change` gets a snapshot after every change, the
// finished report included. `pages` says whether the report keeps the pages themselves.
CheckReport RecordCheck(const std::string& address_text, StatusBoard& board, CheckTools& tools,
                        std::array<std::string, kRowCount> prior_statuses,
                        ReportRecorder::Listener on_change = {}, std::stop_token stop = {},
                        PageKeeping pages = PageKeeping::kWholePages);

// The same for a target a front end has resolved (see RunTarget).
CheckReport RecordCheck(RunTarget target, StatusBoard& board, CheckTools& tools,
                        std::array<std::string, kRowCount> prior_statuses,
                        ReportRecorder::Listener on_change = {}, std::stop_token stop = {},
                        PageKeeping pages = PageKeeping::kWholePages);

}  // namespace orvelta
