/*
 * Turns a CheckReport into readable text and into a JSON value. RenderReportEvidenceText writes a
 * header with the start time and the run's state, then one heading per row in kAllRows order, each
 * with its reason and, for reached rows only, that row's evidence: the ping page, the hop table,
 * or the whois owner followed by the whois page. RenderReportText adds the raw fields below.
 * ReportToJson gives each row an entry and keys the evidence by JsonKey, writing null where the
 * text form would leave a line out. Page excerpts in both forms stop at kPageLinesShown lines,
 * while the raw fields carry every line.
 */
#include "report/report_rendering.h"

#include <sstream>

#include "report/whois_owner_evidence.h"

namespace orvelta {
namespace {

using nlohmann::json;

// How many lines of a page the evidence shows; the raw fields keep the whole page.
constexpr std::size_t kPageLinesShown = 40;
// Written as "report_version" at the top of every JSON report.
constexpr int kReportSchemaVersion = 2;

// Names each row's entry under "evidence"; the empty string after the switch is reached only by a
// value outside the five listed rows.
const char* JsonKey(Row row) {
  switch (row) {
    case Row::kIpFormat:
      return "ip_format";
    case Row::kResolvable:
      return "resolvable";
    case Row::kPingable:
      return "pingable";
    case Row::kTracert:
      return "tracert";
    case Row::kDnsWhois:
      return "dns_whois";
  }
  return "";
}

// Missing text becomes JSON null rather than "", so a lookup that found no name writes
// "host_name": null.
json OrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// Ping passes "lines" and whois passes "first_lines" as lines_key. An http_status of 0 is written
// as null, and page_bytes counts the whole page even though the listed lines are capped.
json FetchJson(const FetchEvidence& fetch, const char* lines_key) {
  json out = {{"url", OrNull(fetch.url)},
              {"answered", fetch.answered},
              {"ok", fetch.ok},
              {"http_status", fetch.http_status == 0 ? json(nullptr) : json(fetch.http_status)},
              {"failure", OrNull(fetch.failure)},
              {"page_bytes", fetch.page.size()}};
  out[lines_key] = FirstLines(fetch.page, kPageLinesShown);
  return out;
}

// Every key always there, null where the page does not say.
json OwnerJson(const std::optional<WhoisOwner>& owner) {
  // With no owner the whole "owner" value is null; an owner without a block still writes every
  // key, with "block": null.
  if (!owner) return nullptr;
  json block = nullptr;
  if (owner->block) {
    block = {{"first", owner->block->first},
             {"last", owner->block->last},
             {"prefixes", owner->block->prefixes}};
  }
  return {{"summary", OwnerLine(*owner)},
          {"block", block},
          {"network_name", OrNull(owner->network_name)},
          {"organisation", OrNull(owner->organisation)},
          {"country", OrNull(owner->country)},
          {"registry", OrNull(owner->registry)},
          {"abuse_email", OrNull(owner->abuse_email)},
          {"origin_as", OrNull(owner->origin_as)},
          {"registered", OrNull(owner->registered)},
          {"last_changed", OrNull(owner->last_changed)}};
}

// "time_ms" is null for an unanswered hop, so its round_trip_ms is never shown as a time.
json HopJson(const HopRecord& hop) {
  return {{"attempt", hop.attempt},
          {"ttl", hop.ttl},
          {"answered", hop.answered},
          {"time_ms", hop.answered ? json(hop.round_trip_ms) : json(nullptr)},
          {"host", OrNull(hop.host)},
          {"resends", hop.resends},
          {"silence", OrNull(hop.silence)}};
}

// Text rendering helpers: every evidence line sits four blanks in, a page's lines six.
void Line(std::ostringstream& out, int indent, const std::string& text) {
  out << std::string(static_cast<std::size_t>(indent), ' ') << text << '\n';
}

void PageLines(std::ostringstream& out, int indent, const std::string& page, std::size_t count) {
  for (const std::string& line : FirstLines(page, count)) Line(out, indent, line);
}

// Stops at the first missing stage: no URL means nothing was requested and nothing is printed; no
// answer prints only the URL; a failed fetch prints its failure text in place of the page.
void FetchText(std::ostringstream& out, const FetchEvidence& fetch, const char* what) {
  if (fetch.url.empty()) return;
  Line(out, 4, "URL: " + fetch.url);
  if (!fetch.answered) return;
  Line(out, 4,
       "HTTP status: " +
           (fetch.http_status == 0 ? std::string("none") : std::to_string(fetch.http_status)));
  if (!fetch.ok) {
    Line(out, 4, fetch.failure);
    return;
  }
  Line(out, 4,
       std::string(what) + ": " + std::to_string(fetch.page.size()) + " bytes" +
           (fetch.page.empty() ? "" : "; the first lines:"));
  PageLines(out, 6, fetch.page, kPageLinesShown);
}

std::string HopTime(const HopRecord& hop) {
  return hop.answered ? std::to_string(hop.round_trip_ms) + " ms" : "*";
}

void TraceText(std::ostringstream& out, const CheckReport& report) {
  if (!report.hops.empty()) {
    char header[80];
    // Column widths of 8, 4 and 9 match the row format below so the columns line up.
    std::snprintf(header, sizeof header, "%-8s %-4s %-9s %s", "Attempt", "TTL", "Time", "Host");
    Line(out, 4, header);
    for (const HopRecord& hop : report.hops) {
      char row[120];
      std::snprintf(row, sizeof row, "%-8d %-4d %-9s %s", hop.attempt, hop.ttl,
                    HopTime(hop).c_str(), hop.answered ? hop.host.c_str() : "no answer");
      std::string line = row;
      // The router was limiting its answers: the probe went out again, and the time is
      // that of the last one sent. A silence says why it was judged as it was.
      if (hop.resends > 0) {
        // resends counts the extra probes, so 2 resends and no silence text print "(sent 3 times:
        // rate-limited)".
        line += " (sent " + std::to_string(hop.resends + 1) +
                " times: " + (hop.silence.empty() ? std::string("rate-limited") : hop.silence) +
                ")";
      } else if (!hop.silence.empty()) {
        line += " (" + hop.silence + ")";
      }
      Line(out, 4, line);
    }
  }
  // The "Ended" line appears only once the trace has an end; a trace still running shows just its
  // hops.
  if (report.trace_end.has_value()) {
    std::string ended = std::string("Ended: ") + TraceEndName(*report.trace_end);
    if (!report.trace_end_detail.empty()) ended += " (" + report.trace_end_detail + ")";
    Line(out, 4, ended);
  }
}

// Prints every line of the field (SIZE_MAX as the count), two columns deeper than its name; empty
// text prints "(empty)" so the field is still listed.
void RawText(std::ostringstream& out, const char* name, const std::string& text) {
  if (text.empty()) {
    Line(out, 2, std::string(name) + ": (empty)");
    return;
  }
  Line(out, 2, std::string(name) + ":");
  PageLines(out, 4, text, SIZE_MAX);
}

}  // namespace

std::string RenderReportEvidenceText(const CheckReport& report) {
  std::ostringstream out;
  out << "Orvelta report for " << TargetAndAddress(report) << " at " << IsoLocalTime(report.started)
      << '\n';
  // A finished time wins; otherwise a current wait is named with its start time, and with neither
  // the run is just "Running".
  if (report.finished.has_value()) {
    out << "Finished at " << IsoLocalTime(*report.finished) << '\n';
  } else if (!report.waiting_for.empty()) {
    out << "Running: waiting for " << report.waiting_for << " since "
        << IsoLocalTime(report.waiting_since) << '\n';
  } else {
    out << "Running\n";
  }
  for (Row row : kAllRows) {
    const RowReport& state = report.Of(row);
    std::string heading = std::string(RowName(row)) + ": " + state.status;
    if (!state.reached) {
      heading += " (from an earlier run)";
    } else if (state.duration_ms.has_value()) {
      heading += " (" + std::to_string(*state.duration_ms) + " ms)";
    }
    out << heading << '\n';
    const std::string reason = RowReason(report, row);
    if (!reason.empty()) Line(out, 4, reason);
    if (!state.reached) continue;
    if (row == Row::kPingable) FetchText(out, report.ping, "Page");
    if (row == Row::kTracert) TraceText(out, report);
    if (row == Row::kDnsWhois) {
      // Who holds the address comes first: it is what the person asked about.
      if (auto owner = WhoisOwnerOf(report)) {
        Line(out, 4, "Owner:");
        for (const std::string& line : OwnerFieldLines(*owner)) Line(out, 6, line);
      }
      FetchText(out, report.whois, "Page");
    }
  }
  // The rows only ask whether the service runs; the report says how to start it, once.
  if (ServiceNotListening(report)) Line(out, 0, std::string(StartServiceAdvice()));
  return out.str();
}

std::string RenderReportText(const CheckReport& report) {
  std::ostringstream out;
  out << RenderReportEvidenceText(report) << "Raw fields\n";
  RawText(out, "Host name", report.host_name);
  std::string attempts;
  // Joins the attempts with ", "; with none the line reads "(none)".
  for (const std::string& item : report.attempts) attempts += (attempts.empty() ? "" : ", ") + item;
  Line(out, 2, "Attempts: " + (attempts.empty() ? std::string("(none)") : attempts));
  RawText(out, "Trace log", report.trace_log);
  RawText(out, "Ping page", RawPageField(report.ping));
  RawText(out, "Whois page", RawPageField(report.whois));
  return out.str();
}

json ReportToJson(const CheckReport& report) {
  json rows = json::array();
  for (Row row : kAllRows) {
    const RowReport& state = report.Of(row);
    rows.push_back(
        {{"name", RowName(row)},
         {"status", state.status},
         {"reached", state.reached},
         {"duration_ms", state.duration_ms.has_value() ? json(*state.duration_ms) : json(nullptr)},
         {"reason", OrNull(RowReason(report, row))}});
  }
  json hops = json::array();
  for (const HopRecord& hop : report.hops) hops.push_back(HopJson(hop));
  json evidence = {
      {JsonKey(Row::kIpFormat),
       {{"problem", report.Of(Row::kIpFormat).status == kStatusFailed ? OrNull(report.format_reason)
                                                                      : json(nullptr)}}},
      {JsonKey(Row::kResolvable),
       {{"looked_up", report.looked_up},
        {"host_name", OrNull(report.lookup.name)},
        {"failure", OrNull(report.lookup.failure)}}},
      {JsonKey(Row::kPingable), FetchJson(report.ping, "lines")},
      {JsonKey(Row::kTracert),
       {{"hops", hops},
        {"end", report.trace_end ? json(TraceEndName(*report.trace_end)) : json(nullptr)},
        {"end_detail",
         OrNull(report.trace_end.has_value() ? RowReason(report, Row::kTracert) : std::string())}}},
      {JsonKey(Row::kDnsWhois), FetchJson(report.whois, "first_lines")},
  };
  // A key added, with no other changing meaning: the schema version stays.
  evidence[JsonKey(Row::kDnsWhois)]["owner"] = OwnerJson(WhoisOwnerOf(report));
  // Null unless the run is waiting for something, in which case it names what and since when.
  json waiting = nullptr;
  if (!report.waiting_for.empty()) {
    waiting = {{"what", report.waiting_for}, {"since", IsoLocalTime(report.waiting_since)}};
  }
  return {{"report_version", kReportSchemaVersion},
          {"target", report.target},
          {"address", OrNull(report.address)},
          {"family", report.family ? json(*report.family) : json(nullptr)},
          {"started_at", IsoLocalTime(report.started)},
          {"finished_at", report.finished ? json(IsoLocalTime(*report.finished)) : json(nullptr)},
          {"waiting", waiting},
          {"rows", rows},
          {"evidence", evidence},
          {"raw",
           {{"host_name", report.host_name},
            {"trace_log", report.trace_log},
            {"attempts", report.attempts},
            {"ping_page", RawPageField(report.ping)},
            {"whois_page", RawPageField(report.whois)}}}};
}

// An indent of 2 gives pretty output and -1 gives a single line; ensure_ascii is off, so non-ASCII
// text is written as UTF-8.
std::string RenderReportJson(const CheckReport& report, bool pretty) {
  // Pages and typed text may hold any bytes; they are replaced rather than thrown on.
  return ReportToJson(report).dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

}  // namespace orvelta
