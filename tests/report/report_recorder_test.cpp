#include "report/report_recorder.h"

#include <gtest/gtest.h>

#include "report/report_rendering.h"
#include "report/whois_owner_evidence.h"
#include "run/check_run.h"
#include "tests/run/verdict_cases.h"

namespace orvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;
using testing::CaseTools;
using testing::VerdictCase;

// Every reading of the clock is 5 ms after the one before, so each stage's time is a
// known multiple of 5.
struct SteppingClock {
  system_clock::time_point now = system_clock::from_time_t(1'800'000'000);
  system_clock::time_point operator()() { return now += milliseconds(5); }
};

const std::array<std::string, kRowCount> kOldStatuses = {"Passed", "Failed", "Passed", "Failed",
                                                         "Passed"};

CheckReport Record(const VerdictCase& c, int* changes = nullptr,
                   PageKeeping pages = PageKeeping::kWholePages) {
  CaseTools tools(c);
  CheckTools check_tools = tools.Tools();
  NoticeFunctionBoard board;
  ReportRecorder recorder(
      c.address_text, kOldStatuses,
      [&](std::shared_ptr<const CheckReport>) {
        if (changes != nullptr) ++*changes;
      },
      SteppingClock(), pages);
  const RunState state = RunCheck(c.address_text, board, check_tools, {}, {&recorder});
  // The report and the run agree on every row the run wrote.
  for (Row row : kAllRows) {
    if (recorder.Report().Of(row).reached) {
      EXPECT_EQ(recorder.Report().Of(row).status, state.Of(row).status) << RowName(row);
    }
  }
  return recorder.Finish();
}

VerdictCase Case(const char* name) {
  for (const VerdictCase& c : testing::VerdictCases()) {
    if (std::string(c.name) == name) return c;
  }
  ADD_FAILURE() << "no case " << name;
  return {};
}

TEST(ReportRecorderTest, EachRowSaysWhy) {
  struct ReasonCase {
    const char* verdict_case;
    Row row;
    std::string reason;
  };
  const ReasonCase cases[] = {
      {"AllPass", Row::kIpFormat, "a strict dotted quad"},
      {"AllPass", Row::kResolvable, "dest.test"},
      {"AllPass", Row::kPingable, "Pinging: Reply from target"},
      {"AllPass", Row::kTracert, "destination reached: 198.51.100.7 answered at TTL 2"},
      {"AllPass", Row::kDnsWhois, "198.51.100.0/24"},  // the owner: a block, no names
      {"BadFormatEndsTheRun", Row::kIpFormat, "part 4 \"256\" is above 255"},
      {"BadFormatEndsTheRun", Row::kResolvable, ""},  // not reached
      {"NoReverseName", Row::kResolvable, "no reverse record for 198.51.100.7"},
      {"PingTimedOut", Row::kPingable, "the ping service answered \"Timed out\""},
      {"PingServiceFailed", Row::kPingable, "the service answered with HTTP status 502"},
      {"EmptyPingPagePasses", Row::kPingable, "the ping service answered an empty page"},
      {"SilentTrace", Row::kTracert, "the first three probes went unanswered"},
      {"IcmpRefused", Row::kTracert, "Unable to Open an Icmp File Handle"},
      {"NoWhoisMatch", Row::kDnsWhois, "the whois service answered \"No match for\""},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(std::string(c.verdict_case) + " / " + RowName(c.row));
    EXPECT_EQ(RowReason(Record(Case(c.verdict_case)), c.row), c.reason);
  }
}

// Reasons that must not mislead: a pass by the early rule says whose answers it counted
// and names a Destination Unreachable; the ping reason quotes the reply, not the page's
// header; a service nobody listens for says how to start the local one.
TEST(ReportRecorderTest, ReasonsSayWhoAnswered) {
  CheckReport report;
  report.address = "203.0.113.200";
  for (Row row : kAllRows) report.Of(row) = {.status = "Passed", .reached = true};
  report.trace_end = TraceEnd::kTwoOfFourAnswered;
  report.hops = {{1, 1, true, 1, "198.51.100.1"},
                 {2, 2, false, 0, ""},
                 {3, 3, true, 1, "203.0.113.1"},
                 {4, 4, false, 0, ""}};
  EXPECT_EQ(RowReason(report, Row::kTracert),
            "2 of the first 4 probes answered, by routers only; 203.0.113.200 itself never "
            "answered");
  report.hops[2].unreachable = true;
  EXPECT_EQ(RowReason(report, Row::kTracert),
            "2 of the first 4 probes answered, by routers only; 203.0.113.200 itself never "
            "answered; 203.0.113.1 answered Destination Unreachable");

  report.ping = {.answered = true,
                 .ok = true,
                 .page =
                     "Pinging 203.0.113.200 with 32 bytes of data:\n"
                     "Reply from 203.0.113.200: bytes=32 time<1ms TTL=64\n"};
  EXPECT_EQ(RowReason(report, Row::kPingable),
            "Reply from 203.0.113.200: bytes=32 time<1ms TTL=64");
  // A page's line reaches the reason as plain text: no byte of it moves a terminal.
  report.ping.page = "\x1b[2J\x1b]0;title\x07Reply\tfrom 203.0.113.200\n";
  EXPECT_EQ(RowReason(report, Row::kPingable), "[2J]0;titleReply from 203.0.113.200");
  report.whois = {.answered = true,
                  .failure = "Fetch failed: Couldn't connect to server",
                  .failure_kind = FetchFailureKind::kRefused,
                  .reason = "Couldn't connect to server"};
  EXPECT_EQ(RowReason(report, Row::kDnsWhois),
            "Couldn't connect to server; is the lookup service running?");
}

// A refusing service's own words reach every place a person reads the reason: the
// row's reason and tooltip, the JSON and the text report; without words, the status.
TEST(ReportRecorderTest, ARefusingServicesExplanationReachesTheReason) {
  struct Case {
    const char* body;
    std::string reason;
  };
  const Case cases[] = {
      {"whois root whois.example.net:43 has no address\nsecond line\n",
       "the service answered with HTTP status 502: whois root whois.example.net:43 has no "
       "address"},
      {"", "the service answered with HTTP status 502"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ReportRecorder recorder("203.0.113.7", kOldStatuses, {}, SteppingClock());
    RunState state;
    state.whois = {.url = "http://127.0.0.1:8780/whois/whois.php?InputQuery=203.0.113.7",
                   .page = RefusedFetch(502, c.body)};
    state.Of(Row::kDnsWhois).status = std::string(kStatusFailed);
    recorder.Observe({.step = RunStep::kPage, .row = Row::kDnsWhois}, state);
    recorder.Observe({.step = RunStep::kStatus, .row = Row::kDnsWhois}, state);
    const CheckReport& report = recorder.Finish();

    EXPECT_EQ(RowReason(report, Row::kDnsWhois), c.reason);
    EXPECT_EQ(RowSummary(report, Row::kDnsWhois), "Failed: " + c.reason);
    const nlohmann::json json = nlohmann::json::parse(RenderReportJson(report));
    EXPECT_EQ(json["rows"][4]["reason"], c.reason);
    EXPECT_EQ(json["evidence"]["dns_whois"]["failure"], "Fetch failed: " + c.reason);
    const std::string text = RenderReportText(report);
    EXPECT_NE(text.find("\nDNS Whois: Failed\n    " + c.reason + "\n"), std::string::npos) << text;
  }
}

TEST(ReportRecorderTest, RowsTheRunDidNotReachKeepTheirOldStatus) {
  const CheckReport report = Record(Case("BadFormatEndsTheRun"));
  EXPECT_TRUE(report.Of(Row::kIpFormat).reached);
  EXPECT_EQ(report.Of(Row::kIpFormat).status, "Failed");
  for (Row row : {Row::kResolvable, Row::kPingable, Row::kTracert, Row::kDnsWhois}) {
    EXPECT_FALSE(report.Of(row).reached) << RowName(row);
    EXPECT_EQ(report.Of(row).status, kOldStatuses[static_cast<int>(row)]);
    EXPECT_FALSE(report.Of(row).duration_ms.has_value());
    EXPECT_EQ(RowSummary(report, row),
              kOldStatuses[static_cast<int>(row)] + " (from an earlier run)");
  }
}

TEST(ReportRecorderTest, EvidenceOfAWholeRun) {
  int changes = 0;
  const CheckReport report = Record(Case("AllPass"), &changes);
  EXPECT_EQ(report.address, "198.51.100.7");
  ASSERT_TRUE(report.finished.has_value());
  EXPECT_GT(changes, 20);  // a listener sees the run as it goes
  for (Row row : kAllRows) {
    ASSERT_TRUE(report.Of(row).duration_ms.has_value()) << RowName(row);
    EXPECT_GT(*report.Of(row).duration_ms, 0);
    EXPECT_EQ(*report.Of(row).duration_ms % 5, 0);
  }
  EXPECT_EQ(report.lookup.name, "dest.test");
  EXPECT_EQ(report.host_name, "dest.test");
  EXPECT_EQ(report.ping.url.find(testing::kPingService), 0u);
  EXPECT_EQ(report.ping.http_status, 200);
  EXPECT_EQ(report.whois.url.find(testing::kWhoisService), 0u);
  EXPECT_EQ(report.hops, (std::vector<HopRecord>{{1, 1, true, 5, "203.0.113.1"},
                                                 {2, 2, true, 5, "198.51.100.7"}}));
  EXPECT_EQ(report.trace_end, TraceEnd::kDestinationReached);
  EXPECT_EQ(report.attempts, (std::vector<std::string>{"1", "2"}));
  EXPECT_NE(report.trace_log.find("Trace Route Complete"), std::string::npos);
  EXPECT_TRUE(report.waiting_for.empty());
  EXPECT_EQ(RowSummary(report, Row::kTracert),
            "Passed: destination reached: 198.51.100.7 answered at TTL 2");
}

// A report recorded for output that prints no page holds none, yet says of every row,
// and of who holds the address, what the whole report says.
TEST(ReportRecorderTest, AReportWithoutPagesReadsThemAsTheWholeOneDoes) {
  std::vector<VerdictCase> cases;
  for (const VerdictCase& c : testing::VerdictCases()) {
    if (!c.address_text.empty()) cases.push_back(c);
  }
  // A large whois page that names who holds the address, and pages whose reasons are
  // read past their first line.
  VerdictCase named = Case("AllPass");
  named.whois_page.text =
      "% a registry's header\n\ninetnum: 198.51.100.0 - 198.51.100.255\n"
      "netname: EXAMPLE-NET\ncountry: NL\n" +
      std::string(1 << 20, '%');
  named.ping_page.text = "Pinging 198.51.100.7 with 32 bytes of data:\n\nReply from 198.51.100.7";
  cases.push_back(named);

  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckReport whole = Record(c);
    const CheckReport read = Record(c, nullptr, PageKeeping::kReadingsOnly);
    EXPECT_TRUE(read.ping.page.empty());
    EXPECT_TRUE(read.whois.page.empty());
    EXPECT_EQ(read.whois.ok, whole.whois.ok);
    EXPECT_EQ(read.whois.failure, whole.whois.failure);
    // The whole report answers from the owner it read once; read afresh, its page says
    // the same.
    CheckReport afresh = whole;
    afresh.whois_reading.reset();
    for (Row row : kAllRows) {
      EXPECT_EQ(RowReason(read, row), RowReason(whole, row)) << RowName(row);
      EXPECT_EQ(RowReason(afresh, row), RowReason(whole, row)) << RowName(row);
    }
    EXPECT_EQ(WhoisOwnerOf(read), WhoisOwnerOf(whole));
    EXPECT_EQ(WhoisOwnerOf(afresh), WhoisOwnerOf(whole));
  }
  EXPECT_EQ(RowReason(Record(named, nullptr, PageKeeping::kReadingsOnly), Row::kDnsWhois),
            "198.51.100.0/24 EXAMPLE-NET (NL)");
}

// Every change of a live report makes a snapshot that is rendered: a large page is held
// once by them all, and read once for who holds the address, not once a snapshot.
TEST(ReportRecorderTest, SnapshotsShareThePageAndItsReading) {
  VerdictCase c = Case("AllPass");
  c.whois_page.text =
      "inetnum: 198.51.100.0 - 198.51.100.255\nnetname: EXAMPLE-NET\n" + std::string(1 << 20, '%');
  CaseTools tools(c);
  CheckTools check_tools = tools.Tools();
  NoticeFunctionBoard board;
  std::vector<std::shared_ptr<const CheckReport>> snapshots;
  ReportRecorder recorder(c.address_text, kOldStatuses,
                          [&](std::shared_ptr<const CheckReport> snapshot) {
                            if (!snapshot->whois.page.empty()) snapshots.push_back(snapshot);
                          });
  RunCheck(c.address_text, board, check_tools, {}, {&recorder});
  const CheckReport& report = recorder.Finish();
  ASSERT_GE(snapshots.size(), 3u);  // the page, the row's verdict, the stage's end, the finish
  ASSERT_TRUE(report.whois_reading);
  EXPECT_EQ(report.whois_reading->owner.network_name, "EXAMPLE-NET");
  EXPECT_EQ(RowReason(report, Row::kDnsWhois), "198.51.100.0/24 EXAMPLE-NET");
  for (const auto& snapshot : snapshots) {
    EXPECT_TRUE(snapshot->whois.page.SameAs(report.whois.page));
    if (snapshot->Of(Row::kDnsWhois).status == kStatusPassed) {
      EXPECT_EQ(snapshot->whois_reading, report.whois_reading);
    }
  }
}

// What was read of a page stands for that page and address only: a report given another
// (as a test or a tool may do with a recorded one) reads its page again.
TEST(ReportRecorderTest, AnotherPageOrAddressIsReadAgain) {
  VerdictCase c = Case("AllPass");
  c.whois_page.text = "inetnum: 198.51.100.0 - 198.51.100.255\nnetname: FIRST-NET\n";
  CheckReport report = Record(c);
  ASSERT_TRUE(report.whois_reading);
  EXPECT_EQ(RowReason(report, Row::kDnsWhois), "198.51.100.0/24 FIRST-NET");

  // The same text as a page of its own is read again, and says the same.
  report.whois.page = std::string(report.whois.page.str());
  EXPECT_EQ(RowReason(report, Row::kDnsWhois), "198.51.100.0/24 FIRST-NET");
  report.whois.page += "\ninetnum: 198.51.100.0 - 198.51.100.127\nnetname: SECOND-NET\n";
  EXPECT_EQ(RowReason(report, Row::kDnsWhois), "198.51.100.0/25 SECOND-NET");
  EXPECT_EQ(WhoisOwnerOf(report)->network_name, "SECOND-NET");
  report.address = "198.51.100.200";
  EXPECT_EQ(WhoisOwnerOf(report)->network_name, "FIRST-NET");
}

TEST(ReportRecorderTest, ListenersSeeWhatTheRunWaitsFor) {
  VerdictCase c = Case("SilentTrace");
  CaseTools tools(c);
  CheckTools check_tools = tools.Tools();
  NoticeFunctionBoard board;
  std::vector<std::string> waits;
  ReportRecorder recorder(c.address_text, kOldStatuses,
                          [&](std::shared_ptr<const CheckReport> snapshot) {
                            if (!snapshot->waiting_for.empty())
                              waits.push_back(snapshot->waiting_for);
                          });
  RunCheck(c.address_text, board, check_tools, {}, {&recorder});
  EXPECT_EQ(waits, (std::vector<std::string>{
                       "the reverse lookup", "the ping service", "an answer at TTL 1, attempt 1",
                       "an answer at TTL 1, attempt 2", "an answer at TTL 1, attempt 3",
                       "the whois service"}));
  EXPECT_EQ(recorder.Report().hops.size(), 3u);
  EXPECT_FALSE(recorder.Report().hops[0].answered);
}

}  // namespace
}  // namespace orvelta
