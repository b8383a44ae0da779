#include "report/report_recorder.h"

#include "report/whois_owner_evidence.h"

namespace orvelta {
namespace {

FetchEvidence Evidence(const PageRequest& request, PageKeeping pages) {
  FetchEvidence evidence{.url = request.url};
  if (!request.page) return evidence;
  const FetchResult& page = *request.page;
  evidence.answered = true;
  evidence.ok = page.ok;
  evidence.http_status = page.http_status;
  if (page.ok && pages == PageKeeping::kWholePages) evidence.page = page.text;
  evidence.failure = page.ok ? std::string() : page.text;
  evidence.failure_kind = page.failure_kind;
  evidence.reason = page.reason;
  return evidence;
}

}  // namespace

ReportRecorder::ReportRecorder(std::string address_text,
                               std::array<std::string, kRowCount> prior_statuses,
                               Listener on_change, Clock clock, PageKeeping pages)
    : on_change_(std::move(on_change)), clock_(std::move(clock)), pages_(pages) {
  report_.target = std::move(address_text);
  report_.started = clock_();
  for (std::size_t i = 0; i < prior_statuses.size(); ++i) {
    report_.rows[i].status = std::move(prior_statuses[i]);
  }
}

const CheckReport& ReportRecorder::Finish() {
  report_.finished = clock_();
  report_.waiting_for.clear();
  Notify();
  return report_;
}

void ReportRecorder::Notify() {
  if (on_change_) on_change_(std::make_shared<const CheckReport>(report_));
}

void ReportRecorder::Observe(const RunEvent& event, const RunState& state) {
  const std::size_t row = static_cast<std::size_t>(event.row);
  RowReport& row_report = report_.rows[row];
  switch (event.step) {
    case RunStep::kStageBegan:
      stage_began_[row] = clock_();
      row_report.duration_ms.reset();
      break;
    case RunStep::kStageEnded:
      row_report.duration_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - stage_began_[row])
              .count();
      break;
    case RunStep::kTicked:
      row_report.reached = true;
      break;
    case RunStep::kStatus:
      row_report.status = state.Of(event.row).status;
      row_report.reached = true;
      if (event.row == Row::kPingable) ReadPage(event.row, state.ping);
      if (event.row == Row::kDnsWhois) ReadPage(event.row, state.whois);
      if (event.row == Row::kIpFormat) {
        report_.format_reason = state.format_reason;
        if (state.address) {
          report_.address = state.address->ToText();
          report_.family = static_cast<int>(state.address->Family());
        }
      }
      break;
    case RunStep::kLookedUp:
      report_.looked_up = true;
      report_.lookup = state.lookup.value_or(HostLookup{});
      break;
    case RunStep::kHostName:
      report_.host_name = state.host_name;
      break;
    case RunStep::kRequested:
    case RunStep::kPage:
      if (event.row == Row::kPingable) report_.ping = Evidence(state.ping, pages_);
      if (event.row == Row::kDnsWhois) report_.whois = Evidence(state.whois, pages_);
      // A new page (or none yet) has no reading until its row is decided again.
      if (event.row == Row::kPingable || event.row == Row::kDnsWhois) {
        report_.kept_reasons[row].reset();
        if (event.row == Row::kDnsWhois) {
          report_.kept_owner.reset();
          report_.whois_reading.reset();
        }
      }
      break;
    case RunStep::kWaiting:
      report_.waiting_for = state.waiting_for;
      report_.waiting_since = clock_();
      Notify();
      return;
    case RunStep::kTrace:
      FollowTrace(event.trace_step, state.trace);
      break;
  }
  report_.waiting_for.clear();
  Notify();
}

// The row is read from its page once its status is the verdict of that page: the status
// follows the page at once. With its page, the report keeps who holds the address, so
// that the snapshots after it need not read the page again; without, it reads the row
// from the run's page and keeps what it read.
void ReportRecorder::ReadPage(Row row, const PageRequest& request) {
  if (!request.page || !request.page->ok) return;
  if (pages_ == PageKeeping::kWholePages) {
    if (row == Row::kDnsWhois) ReadWhoisOwnerOnce(report_);
    return;
  }
  PageRowReading reading = ReadPageRow(report_, row, request.page->text);
  report_.kept_reasons[static_cast<std::size_t>(row)] = std::move(reading.reason);
  if (row == Row::kDnsWhois) report_.kept_owner = std::move(reading.owner);
}

void ReportRecorder::FollowTrace(TraceStep step, const TraceState& trace) {
  switch (step) {
    case TraceStep::kAttemptsCleared:
      // The attempt log is emptied as a trace starts; so is everything else of a trace.
      report_.attempts.clear();
      report_.hops.clear();
      report_.trace_end.reset();
      report_.trace_end_detail.clear();
      break;
    case TraceStep::kAttemptAdded:
      report_.attempts.push_back(std::to_string(trace.attempts.back()));
      break;
    case TraceStep::kLogWritten:
      report_.trace_log = trace.log;
      break;
    case TraceStep::kHopRecorded:
      report_.hops.push_back(trace.hops.back());
      break;
    case TraceStep::kEnded:
      report_.trace_end = trace.end;
      report_.trace_end_detail = trace.end_detail;
      break;
    case TraceStep::kDecided:
      break;  // the verdict comes as the Tracert row's status
  }
}

}  // namespace orvelta
