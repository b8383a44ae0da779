/*
 * Builds the board snapshots of one run. The constructor copies the window's standing snapshot,
 * dims every row and gives the ReportRecorder the old statuses. Each Observe feeds the recorder
 * first, copies the newest snapshot and changes the part the event names. It then passes the copy
 * to Share, which attaches the recorder's newest report, rewrites every row's summary and
 * publishes it. WaitingLine and RawFieldsText turn a report into a window's text.
 */
#include "run/run_model.h"

#include <algorithm>
#include <cstdio>

namespace orvelta {
namespace {

// With no standing snapshot, a default RunSnapshot supplies each row's default status,
// kStatusIdle.
std::array<std::string, kRowCount> StatusesOf(const RunSnapshot& snapshot) {
  std::array<std::string, kRowCount> statuses;
  for (Row row : kAllRows) statuses[static_cast<std::size_t>(row)] = snapshot.Of(row).status;
  return statuses;
}

// A row left from before says so; one this run wrote gives its verdict and reason. The
// DNS Whois reason reads the owner out of a page of up to 1 MiB once, on the run's thread.
void Describe(RunSnapshot& snapshot) {
  for (Row row : kAllRows) {
    RowView& view = snapshot.Of(row);
    // For example, a dimmed row whose status is "Passed" reads "Passed (left from an earlier
    // run)".
    if (view.dimmed) {
      view.summary = view.status + " (left from an earlier run)";
    } else if (snapshot.report && snapshot.report->Of(row).reached) {
      view.summary = RowSummary(*snapshot.report, row);
    } else {
      view.summary = view.status;
    }
  }
}

const SharedText& PageField(const FetchEvidence& fetch) {
  // A static empty value, so that a reference can be returned when there is no page to show.
  static const SharedText none;
  return fetch.answered && fetch.ok ? fetch.page : none;
}

// Cut at a character's start, so that no character is shown in part.
std::string Cut(const std::string& field, std::size_t max_bytes) {
  if (field.size() <= max_bytes) return field;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) --cut;
  return field.substr(0, cut) + "\n… " + std::to_string(field.size() - cut) +
         " more bytes, not shown here; a saved report holds them all";
}

}  // namespace

RunModel::RunModel(std::string target, std::shared_ptr<const RunSnapshot> standing, Publish publish,
                   ReportRecorder::Clock clock)
    : publish_(std::move(publish)),
      recorder_(
          std::move(target), StatusesOf(standing ? *standing : RunSnapshot{}),
          [this](std::shared_ptr<const CheckReport> report) { report_ = std::move(report); },
          std::move(clock)) {
  RunSnapshot began = standing ? *standing : RunSnapshot{};
  for (RowView& row : began.rows) row.dimmed = true;
  // Taken straight from the recorder, since this snapshot never goes through Share and is not
  // published.
  began.report = std::make_shared<const CheckReport>(recorder_.Report());
  began.running = true;
  began.change = BoardChange::kRunBegan;
  Describe(began);
  latest_ = std::make_shared<const RunSnapshot>(std::move(began));
}

void RunModel::Observe(const RunEvent& event, const RunState& state) {
  // Feeding the recorder first lets a report it hands back reach report_ before the kPage case and
  // Share read it.
  recorder_.Observe(event, state);
  RunSnapshot next = *latest_;
  // Events that change only the report keep kNone, as stage, lookup, request and wait events do
  // below.
  next.change = BoardChange::kNone;
  next.changed_row = event.row;
  RowView& row = next.Of(event.row);
  switch (event.step) {
    case RunStep::kTicked:
      row.ticked = true;
      next.change = BoardChange::kTick;
      break;
    case RunStep::kStatus:
      row.status = state.Of(event.row).status;
      // Writing a status ends the row's dimming, so Describe gives the run's own summary from now
      // on.
      row.dimmed = false;
      next.change = BoardChange::kStatus;
      break;
    case RunStep::kHostName:
      next.host_name = state.host_name;
      next.change = BoardChange::kHostName;
      break;
    case RunStep::kPage: {
      const bool ping = event.row == Row::kPingable;
      const PageRequest& request = ping ? state.ping : state.whois;
      // The report shares the page it keeps; a failure's description is short.
      SharedText text = request.page && !request.page->ok
                            ? SharedText(request.page->text)
                            : PageField(ping ? report_->ping : report_->whois);
      (ping ? next.ping_page : next.whois_page) = std::move(text);
      next.change = ping ? BoardChange::kPingPage : BoardChange::kWhoisPage;
      break;
    }
    case RunStep::kTrace:
      if (event.trace_step == TraceStep::kAttemptsCleared) {
        next.attempts.clear();
        next.change = BoardChange::kAttemptsCleared;
      } else if (event.trace_step == TraceStep::kAttemptAdded) {
        // Each kAttemptAdded adds one attempt, the newest, as its number in text.
        next.attempts.push_back(std::to_string(state.trace.attempts.back()));
        next.change = BoardChange::kAttemptAdded;
      } else if (event.trace_step == TraceStep::kLogWritten) {
        next.trace_log = state.trace.log;
        next.change = BoardChange::kTraceLog;
      }
      break;
    case RunStep::kStageBegan:
    case RunStep::kStageEnded:
    case RunStep::kLookedUp:
    case RunStep::kRequested:
    case RunStep::kWaiting:
      break;
  }
  Share(std::move(next));
}

void RunModel::Finish() {
  // The recorder finishes first, so Share attaches the finished report.
  recorder_.Finish();
  RunSnapshot next = *latest_;
  next.change = BoardChange::kNone;
  next.running = false;
  Share(std::move(next));
}

void RunModel::Share(RunSnapshot next) {
  next.report = report_;
  Describe(next);
  latest_ = std::make_shared<const RunSnapshot>(std::move(next));
  if (publish_) publish_(latest_);
}

std::string WaitingLine(const CheckReport* report, std::chrono::system_clock::time_point now) {
  if (!report) return "No check has run yet.";
  if (report->finished) return "Finished at " + IsoLocalTime(*report->finished);
  if (report->waiting_for.empty()) return "Running";
  // The steps are checked in order: no report, then finished, then not waiting, then waiting.
  const std::chrono::duration<double> waited = now - report->waiting_since;
  char seconds[32];
  // A negative wait, when now is before waiting_since, is shown as 0.0; a wait of 1.26 s shows as
  // "1.3".
  std::snprintf(seconds, sizeof seconds, "%.1f", std::max(0.0, waited.count()));
  return "Waiting for " + report->waiting_for + ": " + seconds + " s so far";
}

std::string RawFieldsText(const CheckReport* report, std::size_t max_bytes) {
  if (!report) return {};
  std::string attempts;
  // Each attempt gets its own line, and the whole list is cut as one field.
  for (const std::string& attempt : report->attempts) attempts += attempt + '\n';
  return "Host name:\n" + Cut(report->host_name, max_bytes) + "\n\nTrace log:\n" +
         Cut(report->trace_log, max_bytes) + "\n\nAttempt list:\n" + Cut(attempts, max_bytes) +
         "\nPing page:\n" + Cut(RawPageField(report->ping), max_bytes) + "\n\nWhois page:\n" +
         Cut(RawPageField(report->whois), max_bytes) + "\n";
}

}  // namespace orvelta
