// What one check run found: the five rows as they stand, and the evidence behind each
// verdict. Front ends render it for people (text) and programs (JSON); it has no Qt and
// no platform code.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probes/probe_sink.h"
#include "probes/reverse_lookup.h"
#include "probes/trace_state.h"
#include "registry/whois_owner.h"
#include "report/shared_text.h"
#include "run/status_board.h"
#include "web/page_fetcher.h"

namespace orvelta {

// "IP Format", "Resolvable", ...: the row's caption.
const char* RowName(Row row);
inline constexpr std::array<Row, kRowCount> kAllRows = {
    Row::kIpFormat, Row::kResolvable, Row::kPingable, Row::kTracert, Row::kDnsWhois};

struct RowReport {
  std::string status;    // the status text the row shows now
  bool reached = false;  // this run wrote the row; otherwise `status` is left from before
  std::optional<std::int64_t> duration_ms;  // its stage's time, once the stage has ended
};

// A page asked of a service.
struct FetchEvidence {
  std::string url;        // empty when the run did not ask
  bool answered = false;  // the fetch has come back
  bool ok = false;
  int http_status = 0;  // 0 when no HTTP answer came
  std::string failure;  // the fetch's description of its failure, when not ok
  SharedText page;      // the page, word for word, when ok; copies of the report share it
  FetchFailureKind failure_kind = FetchFailureKind::kNone;
  std::string reason;  // the failure without the field's lead-in
};

// Who holds an address as one whois page says (see WhoisOwnerOf).
struct WhoisPageReading {
  SharedText page;      // the very page read
  std::string address;  // the address it was read for
  WhoisOwner owner;     // what the page says, known or not
};

struct CheckReport {
  std::string target;         // the text exactly as typed: an address or a host name
  std::string address;        // the address checked, in its printed form; "" when none was
  std::optional<int> family;  // 4 or 6, with `address`
  std::chrono::system_clock::time_point started;
  std::optional<std::chrono::system_clock::time_point> finished;
  std::array<RowReport, kRowCount> rows;

  // Why IP Format stands as it does: what was checked when it passed, the broken rule
  // when it failed; empty until it is decided.
  std::string format_reason;
  bool looked_up = false;
  HostLookup lookup;
  FetchEvidence ping;
  std::vector<HopRecord> hops;
  std::optional<TraceEnd> trace_end;
  std::string trace_end_detail;
  FetchEvidence whois;

  // The hidden fields, word for word.
  std::string host_name;
  std::string trace_log;
  std::vector<std::string> attempts;

  // A row's reason, kept when the evidence behind it was let go (a report recorded or
  // held only for a table or CSV); RowReason then answers from here for that row.
  std::array<std::optional<std::string>, kRowCount> kept_reasons;
  // Who holds the address, kept beside the DNS Whois row's reason when its page was let
  // go.
  std::optional<WhoisOwner> kept_owner;
  // Who holds the address, read from `whois.page` once, as the DNS Whois row is decided:
  // every snapshot of a live report is rendered, and the page may be a megabyte. It
  // stands only while the report holds that very page for the same address; a report
  // given another page or address reads its page again.
  std::shared_ptr<const WhoisPageReading> whois_reading;

  // While the run blocks: on what, and since when (empty when it is not waiting).
  std::string waiting_for;
  std::chrono::system_clock::time_point waiting_since;

  const RowReport& Of(Row row) const { return rows[static_cast<std::size_t>(row)]; }
  RowReport& Of(Row row) { return rows[static_cast<std::size_t>(row)]; }
};

// The target as typed, with the address checked after it when that reads otherwise:
// "www.example.org (2001:db8::7)", "198.51.100.7".
std::string TargetAndAddress(const CheckReport& report);

// One line on why the row stands as it does: "no reverse record for 203.0.113.200",
// "the service answered with HTTP status 502"; for a whois page that names who holds
// the address, the owner: "203.0.113.0/24 EXAMPLE-NET, Example Org (NL), abuse
// abuse@example.net". Empty for a row this run has not reached.
std::string RowReason(const CheckReport& report, Row row);

// True when the ping or whois service of the run took no connection: nobody listens
// where it was asked, most often because the local lookup service was never started.
bool ServiceNotListening(const CheckReport& report);

// How to start the local lookup service and keep it running: said once where the rows'
// reasons only ask whether it runs.
std::string_view StartServiceAdvice();

// What the row of Pingable or DNS Whois reads from `page`, as RowReason and WhoisOwnerOf
// would read the evidence's own page: for a recorder that keeps no page and reads the
// run's instead. The page is read once for both.
struct PageRowReading {
  std::string reason;
  std::optional<WhoisOwner> owner;  // DNS Whois only: who holds the address, when known
};
PageRowReading ReadPageRow(const CheckReport& report, Row row, const std::string& page);

// A fetch's raw field: its page when it passed, its failure when not.
inline const std::string& RawPageField(const FetchEvidence& fetch) {
  return fetch.ok ? fetch.page.str() : fetch.failure;
}

// "Failed: no reverse record for 203.0.113.200", or the bare status when there is no
// reason: the text of a status label's tooltip.
std::string RowSummary(const CheckReport& report, Row row);

// How a trace ended, in words: "destination reached", "silent bound", ...
const char* TraceEndName(TraceEnd end);

// ISO 8601 in local time with its offset: "2026-12-13T09:05:00+01:00".
std::string IsoLocalTime(std::chrono::system_clock::time_point when);

// The first `count` lines of a page (line breaks CR, LF or CRLF), without their breaks.
std::vector<std::string> FirstLines(const std::string& page, std::size_t count);

}  // namespace orvelta
