#include "report/report_recorder.h"

#include "format/address_format_explanation.h"
#include "web/page_verdicts.h"

namespace orvelta {
namespace {

void RecordPage(FetchEvidence& evidence, const FetchResult& page) {
  evidence.answered = true;
  evidence.ok = page.ok;
  evidence.http_status = page.http_status;
  evidence.page = page.ok ? page.text : std::string();
  evidence.failure = page.ok ? std::string() : page.text;
  evidence.failure_kind = page.failure_kind;
  evidence.reason = page.reason;
}

}  // namespace

ReportRecorder::ReportRecorder(StatusBoard& inner, std::array<std::string, kRowCount> prior_statuses,
                               Listener on_change, Clock clock)
    : inner_(inner), on_change_(std::move(on_change)), clock_(std::move(clock)) {
  report_.address = inner_.AddressText();
  report_.started = clock_();
  for (std::size_t i = 0; i < prior_statuses.size(); ++i) {
    report_.rows[i].status = std::move(prior_statuses[i]);
  }
}

const CheckReport& ReportRecorder::Finish() {
  report_.finished = clock_();
  Changed();
  return report_;
}

void ReportRecorder::Changed() {
  report_.waiting_for.clear();
  if (on_change_) on_change_(std::make_shared<const CheckReport>(report_));
}

// Questions go straight to the board: they change nothing worth a report.
bool ReportRecorder::StopRequested() { return inner_.StopRequested(); }
std::string ReportRecorder::AddressText() { return inner_.AddressText(); }
std::string ReportRecorder::AttemptAt(std::size_t position) { return inner_.AttemptAt(position); }
std::string ReportRecorder::TraceLog() { return inner_.TraceLog(); }
std::string ReportRecorder::HostName() { return inner_.HostName(); }

void ReportRecorder::ShowNotice(const Notice& notice) { inner_.ShowNotice(notice); }

void ReportRecorder::ClearAttempts() {
  inner_.ClearAttempts();
  // The attempt log is emptied as a trace starts; so is everything else of a trace.
  report_.attempts.clear();
  report_.hops.clear();
  report_.trace_end.reset();
  report_.trace_end_detail.clear();
  Changed();
}

void ReportRecorder::AddAttempt(const std::string& item) {
  inner_.AddAttempt(item);
  report_.attempts.push_back(item);
  Changed();
}

void ReportRecorder::SetTraceLog(const std::string& text) {
  inner_.SetTraceLog(text);
  report_.trace_log = text;
  Changed();
}

void ReportRecorder::SetTick(Row row) {
  inner_.SetTick(row);
  report_.Of(row).reached = true;
  Changed();
}

void ReportRecorder::SetStatus(Row row, const std::string& text) {
  inner_.SetStatus(row, text);
  report_.Of(row).status = text;
  report_.Of(row).reached = true;
  if (row == Row::kIpFormat) {
    report_.format_problem = ExplainAddressFormat(report_.address).value_or(std::string());
  }
  Changed();
}

void ReportRecorder::SetHostName(const std::string& name) {
  inner_.SetHostName(name);
  report_.host_name = name;
  Changed();
}

// The page fields decide their rows inside the board; the report follows the same
// verdicts rather than asking the board what it wrote.
void ReportRecorder::ClearPingPage() {
  inner_.ClearPingPage();
  report_.ping = {};
  report_.Of(Row::kPingable) = {.status = kStatusTrying, .reached = true};
  Changed();
}

void ReportRecorder::SetPingPage(const FetchResult& page) {
  inner_.SetPingPage(page);
  RecordPage(report_.ping, page);
  report_.Of(Row::kPingable).status = std::string(PingVerdict(page));
  report_.Of(Row::kPingable).reached = true;
  Changed();
}

void ReportRecorder::SetWhoisPage(const FetchResult& page) {
  inner_.SetWhoisPage(page);
  RecordPage(report_.whois, page);
  report_.Of(Row::kDnsWhois).status = std::string(WhoisVerdict(page));
  report_.Of(Row::kDnsWhois).reached = true;
  Changed();
}

void ReportRecorder::BeginStage(Row row) {
  inner_.BeginStage(row);
  stage_began_[static_cast<int>(row)] = clock_();
  report_.Of(row).duration_ms.reset();
  Changed();
}

void ReportRecorder::EndStage(Row row) {
  inner_.EndStage(row);
  report_.Of(row).duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    clock_() - stage_began_[static_cast<int>(row)])
                                    .count();
  Changed();
}

void ReportRecorder::RecordLookup(const HostLookup& lookup) {
  inner_.RecordLookup(lookup);
  report_.looked_up = true;
  report_.lookup = lookup;
  Changed();
}

void ReportRecorder::RecordRequest(Row row, const std::string& url) {
  inner_.RecordRequest(row, url);
  FetchEvidence& fetch = row == Row::kPingable ? report_.ping : report_.whois;
  fetch = {.url = url};
  Changed();
}

void ReportRecorder::RecordWaiting(const std::string& what) {
  inner_.RecordWaiting(what);
  report_.waiting_for = what;
  report_.waiting_since = clock_();
  if (on_change_) on_change_(std::make_shared<const CheckReport>(report_));
}

void ReportRecorder::RecordHop(const HopRecord& hop) {
  inner_.RecordHop(hop);
  report_.hops.push_back(hop);
  Changed();
}

void ReportRecorder::RecordTraceEnd(TraceEnd end, const std::string& detail) {
  inner_.RecordTraceEnd(end, detail);
  report_.trace_end = end;
  report_.trace_end_detail = detail;
  Changed();
}

}  // namespace orvelta
