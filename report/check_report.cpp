#include "report/check_report.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "report/whois_owner_evidence.h"
#include "status/row_captions.h"
#include "web/page_verdicts.h"
#include "web/peer_text.h"

namespace orvelta {
namespace {

static_assert(kRowCaptions.size() == kRowCount);

// A service that nobody listens for was most often never started. The row says so in
// a few words; how to start it is said once (StartServiceAdvice), since a batch would
// otherwise repeat it for every address.
constexpr std::string_view kNoServiceHint = "; is the lookup service running?";

// A fetch's failure without the field's "Fetch failed: " lead-in, which the row's
// status already says. An HTTP refusal keeps the service's own explanation, which its
// fetcher put in the reason (worded from the status alone when none came).
std::string FailureReason(const FetchEvidence& fetch) {
  switch (fetch.failure_kind) {
    case FetchFailureKind::kHttpStatus:
      return fetch.reason.empty() ? HttpStatusReason(fetch.http_status) : fetch.reason;
    case FetchFailureKind::kNone:
      return fetch.failure;  // a failure its fetcher did not sort: the line as it stands
    case FetchFailureKind::kRefused:
      return fetch.reason + std::string(kNoServiceHint);
    default:
      return fetch.reason;
  }
}

// The first line with anything on it, past lines that start with `header` (the ping
// page's "Pinging ... with 32 bytes of data:", which says nothing about the answer).
std::string FirstNonBlankLine(const std::string& page, std::string_view header = {}) {
  for (const std::string& line : FirstLines(page, 40)) {
    if (!header.empty() && line.starts_with(header)) continue;
    if (line.find_first_not_of(" \t") != std::string::npos) return line;
  }
  return {};
}

// Which of the service's failure words the page holds, in the order the verdict looks.
std::string FailureWordsIn(const std::string& page, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (page.find(word) != std::string::npos) return std::string(word);
  }
  return {};
}

std::string WaitingReason(const CheckReport& report, const char* otherwise) {
  return report.waiting_for.empty() ? otherwise : "waiting for " + report.waiting_for;
}

// A page's line in a reason: one line of a tooltip or a report, as a peer's plain text.
constexpr std::size_t kPageLineReasonBytes = 200;

// A whois page that passed and names no holder the owner reader knows (a national
// format, a page of comments): its first line is seldom about the address at all.
constexpr std::string_view kNoHolderReason = "no holder could be read from the whois page";

// `page` is the evidence's own, or the run's copy of it where the evidence keeps none.
// A page that passed is told by its first line past `header`, or by `unread` when the
// caller has better words than that line.
std::string PageReason(const CheckReport& report, const FetchEvidence& fetch,
                       const std::string& page,
                       std::initializer_list<std::string_view> failure_words, const char* service,
                       std::string_view header = {}, std::string_view unread = {}) {
  if (!fetch.answered) return WaitingReason(report, "not asked yet");
  if (!fetch.ok) return FailureReason(fetch);
  const std::string found = FailureWordsIn(page, failure_words);
  if (!found.empty()) return std::string("the ") + service + " answered \"" + found + "\"";
  std::string line = FirstNonBlankLine(page, header);
  if (line.empty()) line = FirstNonBlankLine(page);  // a page of its header alone
  if (line.empty()) return std::string("the ") + service + " answered an empty page";
  if (!unread.empty()) return std::string(unread);
  // The line is the peer's bytes: no control byte of it may reach a terminal or a label.
  return PeerText(line, kPageLineReasonBytes);
}

// Who answered with Destination Unreachable, if anyone: such an answer counts for the
// rule like any other, but it says the address was not reached.
std::string UnreachableAnswers(const CheckReport& report) {
  std::vector<std::string_view> seen;
  std::string hosts;
  for (const HopRecord& hop : report.hops) {
    if (!hop.unreachable || std::find(seen.begin(), seen.end(), hop.host) != seen.end()) continue;
    seen.push_back(hop.host);
    hosts += (hosts.empty() ? "" : ", ") + hop.host;
  }
  return hosts.empty() ? "" : "; " + hosts + " answered Destination Unreachable";
}

// The early rule passes a trace on answers from anyone: the reason says whose they were,
// so that a pass is not read as "the address answered".
std::string EarlyPassReason(const CheckReport& report) {
  int answered = 0;
  bool by_destination = false;
  for (const HopRecord& hop : report.hops) {
    if (hop.attempt > 4 || !hop.answered) continue;
    ++answered;
    by_destination |= hop.host == report.address;
  }
  std::string reason = std::to_string(answered) + " of the first 4 probes answered, ";
  if (by_destination)
    return reason + "by " + report.address + " itself" + UnreachableAnswers(report);
  return reason + "by routers only; " + report.address + " itself never answered" +
         UnreachableAnswers(report);
}

std::string TraceReason(const CheckReport& report) {
  if (!report.trace_end.has_value()) return WaitingReason(report, "tracing");
  switch (*report.trace_end) {
    case TraceEnd::kDestinationReached: {
      const int ttl = report.hops.empty() ? 0 : report.hops.back().ttl;
      return "destination reached: " + report.address + " answered at TTL " + std::to_string(ttl) +
             UnreachableAnswers(report);
    }
    case TraceEnd::kFirstThreeUnanswered:
      return "the first three probes went unanswered";
    case TraceEnd::kTwoOfFourAnswered:
      return EarlyPassReason(report);
    case TraceEnd::kTtlLimit:
      return "no answer from " + report.address + " up to the last TTL" +
             UnreachableAnswers(report);
    case TraceEnd::kSilenceBound:
      return "too many unanswered probes after the fifth" + UnreachableAnswers(report);
    case TraceEnd::kStartFailed:
      return report.trace_end_detail;
    case TraceEnd::kStopped:
      return "stopped before it ended";
  }
  return {};
}

}  // namespace

const char* RowName(Row row) { return kRowCaptions[static_cast<std::size_t>(row)]; }

const char* TraceEndName(TraceEnd end) {
  switch (end) {
    case TraceEnd::kDestinationReached:
      return "destination reached";
    case TraceEnd::kFirstThreeUnanswered:
    case TraceEnd::kTwoOfFourAnswered:
      return "rule applied";
    case TraceEnd::kTtlLimit:
      return "TTL limit";
    case TraceEnd::kSilenceBound:
      return "silent bound";
    case TraceEnd::kStartFailed:
      return "failed to start";
    case TraceEnd::kStopped:
      return "stopped";
  }
  return "";
}

namespace {

std::string PingReason(const CheckReport& report, const std::string& page) {
  return PageReason(report, report.ping, page, {kPingTimedOut, kPingBadDestination}, "ping service",
                    "Pinging ");
}

// `owner` is who `page` says holds the address.
std::string WhoisReason(const CheckReport& report, const std::string& page,
                        const std::optional<WhoisOwner>& owner) {
  // Who holds the address is what the person asked; the page's first line is not.
  if (owner) return OwnerLine(*owner);
  return PageReason(report, report.whois, page, {kWhoisNoMatch}, "whois service", {},
                    kNoHolderReason);
}

}  // namespace

bool ServiceNotListening(const CheckReport& report) {
  return report.ping.failure_kind == FetchFailureKind::kRefused ||
         report.whois.failure_kind == FetchFailureKind::kRefused;
}

std::string_view StartServiceAdvice() {
  // Started by scripts/run.sh, the service stops when run.sh ends; these keep it running.
  return "To keep the lookup service running, start it once: \"sudo systemctl enable --now "
         "orvelta-lookupd\" where the package is installed, or, in a source tree, "
         "\"build/lookupd/orvelta-lookupd --max-clients 64 --max-per-client 64\" in a "
         "terminal of its own.";
}

std::string RowReason(const CheckReport& report, Row row) {
  if (const auto& kept = report.kept_reasons[static_cast<std::size_t>(row)]) return *kept;
  const RowReport& state = report.Of(row);
  if (!state.reached) return {};
  if (state.status == kStatusSkipped) return "skipped";
  switch (row) {
    case Row::kIpFormat:
      return report.format_reason;
    case Row::kResolvable:
      if (!report.looked_up) return WaitingReason(report, "not looked up yet");
      return report.lookup.name.empty() ? report.lookup.failure : report.lookup.name;
    case Row::kPingable:
      return PingReason(report, report.ping.page);
    case Row::kTracert:
      return TraceReason(report);
    case Row::kDnsWhois:
      return WhoisReason(report, report.whois.page, WhoisOwnerOf(report));
  }
  return {};
}

PageRowReading ReadPageRow(const CheckReport& report, Row row, const std::string& page) {
  PageRowReading reading;
  if (row == Row::kDnsWhois) reading.owner = WhoisOwnerIn(report, page);
  const RowReport& state = report.Of(row);
  if (!state.reached) return reading;
  if (state.status == kStatusSkipped) {
    reading.reason = "skipped";
  } else {
    reading.reason =
        row == Row::kPingable ? PingReason(report, page) : WhoisReason(report, page, reading.owner);
  }
  return reading;
}

std::string TargetAndAddress(const CheckReport& report) {
  if (report.address.empty() || report.address == report.target) return report.target;
  return report.target + " (" + report.address + ")";
}

std::string RowSummary(const CheckReport& report, Row row) {
  const std::string reason = RowReason(report, row);
  const std::string& status = report.Of(row).status;
  if (!report.Of(row).reached) return status + " (from an earlier run)";
  return reason.empty() ? status : status + ": " + reason;
}

std::string IsoLocalTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[40] = {};
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // The offset is the local wall-clock time read as if it were UTC, less the instant
  // itself. Worked out here rather than with strftime's %z, which on Windows gives the
  // zone's name instead of its offset.
  const std::chrono::sys_days local_day{
      std::chrono::year{local.tm_year + 1900} /
      std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
      std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  const std::int64_t local_as_utc =
      std::chrono::duration_cast<std::chrono::seconds>(local_day.time_since_epoch()).count() +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const std::int64_t offset_minutes = (local_as_utc - static_cast<std::int64_t>(seconds)) / 60;
  const std::int64_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char offset[16] = {};
  std::snprintf(offset, sizeof offset, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+',
                static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
  return std::string(text, length) + offset;
}

std::vector<std::string> FirstLines(const std::string& page, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (lines.size() < count && start < page.size()) {
    const std::size_t end = FindLineBreak(page, start);
    if (end == std::string::npos) {
      lines.push_back(page.substr(start));
      break;
    }
    lines.push_back(page.substr(start, end - start));
    start = end + ((page[end] == '\r' && end + 1 < page.size() && page[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

}  // namespace orvelta
