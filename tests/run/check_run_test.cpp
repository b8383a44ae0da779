/*
 * Tests RunCheck end to end with scripted tools. CaseTools, built from a VerdictCase, supplies the
 * resolver, prober and fetcher, and its fetcher records every URL asked for. Observers receive
 * each RunEvent together with the RunState at that moment. RecordingObserver turns those events
 * into strings so a run's order can be compared whole, while RunModel is used to check the final
 * statuses. The tests cover verdicts per case, event order, skipped stages, a trace that nobody
 * answers, a stop before starting, and how IP Format picks the address that the probes go to.
 */
#include "run/check_run.h"

#include <gtest/gtest.h>

#include "run/run_model.h"
#include "tests/run/verdict_cases.h"

namespace orvelta {
namespace {

using testing::CaseTools;
using testing::kCaseAddress;
using testing::VerdictCase;

// Listed in index order: i matches c.statuses[i], and the row numbers the observer prints run 0 to
// 4 in this order.
constexpr std::array<Row, kRowCount> kRows = {Row::kIpFormat, Row::kResolvable, Row::kPingable,
                                              Row::kTracert, Row::kDnsWhois};

// Writes down every change of a row and every piece of evidence, in the order the run
// makes them.
class RecordingObserver final : public RunObserver {
 public:
  std::vector<std::string> events;

  // Each string reads the state as it is when the event fires, so statuses and URLs are the values
  // of that moment. kHostName and kPage record nothing, so they never appear in the expected
  // lists.
  void Observe(const RunEvent& event, const RunState& state) override {
    const std::string row = std::to_string(static_cast<int>(event.row));
    switch (event.step) {
      case RunStep::kStageBegan:
        return events.push_back("begin " + row);
      case RunStep::kStageEnded:
        return events.push_back("end " + row);
      case RunStep::kTicked:
        return events.push_back("tick " + row);
      case RunStep::kStatus:
        return events.push_back("status " + row + " " + state.Of(event.row).status);
      case RunStep::kWaiting:
        return events.push_back("waiting " + state.waiting_for);
      case RunStep::kLookedUp:
        // Dereferences state.lookup, so a run must have set it before sending kLookedUp.
        return events.push_back("lookup " + state.lookup->name + "|" + state.lookup->failure);
      case RunStep::kRequested:
        // Only Pingable maps to the ping URL; a request from any other row is recorded with the
        // whois URL.
        return events.push_back("request " + row + " " +
                                (event.row == Row::kPingable ? state.ping.url : state.whois.url));
      case RunStep::kTrace:
        if (event.trace_step == TraceStep::kHopRecorded) {
          // The hop just recorded is the last one in the list.
          const HopRecord& hop = state.trace.hops.back();
          events.push_back("hop " + std::to_string(hop.attempt) + " " + std::to_string(hop.ttl) +
                           " " + hop.host);
        } else if (event.trace_step == TraceStep::kEnded) {
          // The end is printed as its enum value: 0 for the ordinary run below, 1 when no echo is
          // answered.
          events.push_back("trace end " + std::to_string(static_cast<int>(*state.trace.end)) + " " +
                           state.trace.end_detail);
        }
        return;
      case RunStep::kHostName:
      case RunStep::kPage:
        return;
    }
  }
};

// RunModel observes the run; after Finish, Latest holds the snapshot that is compared against the
// case.
TEST(CheckRunTest, VerdictsOfEachCase) {
  for (const VerdictCase& c : testing::VerdictCases()) {
    SCOPED_TRACE(c.name);
    CaseTools tools(c);
    CheckTools check_tools = tools.Tools();
    int notices = 0;
    // Counts every notice posted to the board, to be checked against c.notices.
    NoticeFunctionBoard board([&](const Notice&) { ++notices; });
    RunModel model(c.address_text, nullptr, {});
    RunCheck(c.address_text, board, check_tools, {}, {&model});
    model.Finish();
    const RunSnapshot& shown = *model.Latest();
    for (std::size_t i = 0; i < kRows.size(); ++i) {
      const RowView& row = shown.Of(kRows[i]);
      EXPECT_EQ(row.status, c.statuses[i]) << "row " << i;
      // A row the run checked is ticked; the others (left out, or never reached) keep
      // their old state, dimmed.
      const std::string status = c.statuses[i];
      // Skipped rows end up neither ticked nor dimmed, and idle rows are dimmed but not ticked.
      EXPECT_EQ(row.ticked, status != kStatusIdle && status != kStatusSkipped);
      EXPECT_EQ(row.dimmed, status == kStatusIdle);
    }
    EXPECT_FALSE(shown.running);
    EXPECT_EQ(notices, c.notices);
  }
}

TEST(CheckRunTest, WritesAndEvidenceComeInTheRunsOrder) {
  VerdictCase c = testing::VerdictCases().front();
  CaseTools tools(c);
  CheckTools check_tools = tools.Tools();
  NoticeFunctionBoard board;
  RecordingObserver observer;
  const RunState state = RunCheck(kCaseAddress, board, check_tools, {}, {&observer});
  // The fetcher's record shows the ping URL asked for first and the whois URL second.
  const std::string ping_url = tools.fetcher.urls().at(0);
  const std::string whois_url = tools.fetcher.urls().at(1);
  // Pingable is set to Trying.. before Resolvable begins. Resolvable's final Passed arrives last,
  // after DNS Whois ends. The two hops are TTL 1 on attempt 1 and TTL 2 on attempt 2, which gives
  // the attempts {1, 2} below.
  const std::vector<std::string> expected = {
      "begin 0", "tick 0", "status 0 Passed", "end 0",
      // Pingable is emptied before anything is measured, and says so.
      "status 2 Trying..", "begin 1", "waiting the reverse lookup", "lookup dest.test|",
      "status 1 Trying..", "tick 1", "end 1", "begin 2", "request 2 " + ping_url,
      "waiting the ping service", "status 2 Passed", "tick 2", "end 2", "begin 3", "tick 3",
      "status 3 Testing", "waiting an answer at TTL 1, attempt 1", "hop 1 1 203.0.113.1",
      "waiting an answer at TTL 2, attempt 2", "hop 2 2 198.51.100.7", "status 3 Passed",
      "trace end 0 ", "end 3", "begin 4", "tick 4", "status 4 Testing.", "request 4 " + whois_url,
      "waiting the whois service", "status 4 Passed", "end 4", "status 1 Passed"};
  EXPECT_EQ(observer.events, expected);
  EXPECT_EQ(state.trace.attempts, (std::vector<std::int16_t>{1, 2}));
  EXPECT_EQ(state.host_name, "dest.test");
}

// A skipped stage still sends begin, a Skipped status and end, but no tick, no wait and no lookup.
// Both fetches still happen, while host_name stays empty and no trace attempts are made.
TEST(CheckRunTest, ASkippedStageKeepsItsPlaceAndAsksNothing) {
  VerdictCase c = testing::VerdictCases().front();
  c.skip = testing::Skipping({Row::kResolvable, Row::kTracert});
  CaseTools tools(c);
  CheckTools check_tools = tools.Tools();
  NoticeFunctionBoard board;
  RecordingObserver observer;
  const RunState state = RunCheck(kCaseAddress, board, check_tools, {}, {&observer});
  const std::string ping_url = tools.fetcher.urls().at(0);
  const std::string whois_url = tools.fetcher.urls().at(1);
  const std::vector<std::string> expected = {"begin 0",
                                             "tick 0",
                                             "status 0 Passed",
                                             "end 0",
                                             "status 2 Trying..",
                                             "begin 1",
                                             "status 1 Skipped",
                                             "end 1",
                                             "begin 2",
                                             "request 2 " + ping_url,
                                             "waiting the ping service",
                                             "status 2 Passed",
                                             "tick 2",
                                             "end 2",
                                             "begin 3",
                                             "status 3 Skipped",
                                             "end 3",
                                             "begin 4",
                                             "tick 4",
                                             "status 4 Testing.",
                                             "request 4 " + whois_url,
                                             "waiting the whois service",
                                             "status 4 Passed",
                                             "end 4"};
  EXPECT_EQ(observer.events, expected);
  EXPECT_TRUE(state.trace.attempts.empty());
  EXPECT_EQ(state.host_name, "");
}

TEST(CheckRunTest, ATraceNobodyAnswersSaysWhyItEnded) {
  VerdictCase c = testing::VerdictCases().front();
  // With an empty echo script every probe goes unanswered.
  c.echoes.clear();
  CaseTools tools(c);
  CheckTools check_tools = tools.Tools();
  NoticeFunctionBoard board;
  RecordingObserver observer;
  const RunState state = RunCheck(kCaseAddress, board, check_tools, {}, {&observer});
  const auto end = std::find_if(observer.events.begin(), observer.events.end(),
                                [](const std::string& e) { return e.starts_with("trace end"); });
  ASSERT_NE(end, observer.events.end());
  EXPECT_EQ(*end, "trace end 1 ");  // the first three went unanswered
  // Four hops are recorded, each on its first attempt.
  EXPECT_EQ(state.trace.attempts, (std::vector<std::int16_t>{1, 1, 1, 1}));
}

TEST(CheckRunTest, AStopEndsTheRunAtItsNextStep) {
  VerdictCase c = testing::VerdictCases().front();
  CaseTools tools(c);
  CheckTools check_tools = tools.Tools();
  std::stop_source stop;
  // The stop is requested before the run starts.
  stop.request_stop();
  NoticeFunctionBoard board;
  const RunState state = RunCheck(kCaseAddress, board, check_tools, stop.get_token());
  // Both rows are left at kStatusTrying, and no page is fetched.
  EXPECT_EQ(state.Of(Row::kResolvable).status, kStatusTrying);
  EXPECT_EQ(state.Of(Row::kPingable).status, kStatusTrying);
  EXPECT_TRUE(tools.fetcher.urls().empty());
}

// What IP Format makes of a target, and where the probes then go: an IPv6 address only
// where the front end checks them, a resolved name at its address, a name without one
// nowhere.
TEST(CheckRunTest, IpFormatSaysWhatWasCheckedAndTheProbesGoThere) {
  struct Case {
    const char* name;
    RunTarget target;
    bool checks_ipv6;
    const char* status;
    std::string reason;
    const char* address;  // "" when none was checked
  };
  // std::get throws if parsing gave anything other than an IpAddress; the result serves as the
  // resolved address in the NameToIpv6 case.
  const auto v6 = std::get<IpAddress>(ParseIpv6Address("2001:db8::7"));
  // The cases show that IPv6 is accepted only when checks_ipv6 is set, and the typed text is
  // normalised to the address that is checked. IPv4 parts with leading zeros are refused. A name
  // passes with its resolved address or fails with its unresolved reason.
  const Case cases[] = {
      {"Ipv6", {.text = "2001:DB8:0::7"}, true, kStatusPassed, "an IPv6 address", "2001:db8::7"},
      {"Ipv6InTheWindow",
       {.text = "2001:db8::7"},
       false,
       kStatusFailed,
       "an IPv6 address: this window checks IPv4 addresses; orvelta-check checks IPv6 too",
       ""},
      {"BrokenIpv6",
       {.text = "2001:db8::12345"},
       true,
       kStatusFailed,
       "\"12345\" has more than 4 hex digits",
       ""},
      {"Ipv4StaysStrict",
       {.text = "198.51.100.07"},
       true,
       kStatusFailed,
       "part 4 \"07\" has a leading zero",
       ""},
      {"NameToIpv6",
       {.text = "www.example.org", .resolved = v6},
       false,
       kStatusPassed,
       "www.example.org resolved to 2001:db8::7 (AAAA)",
       "2001:db8::7"},
      {"NameToIpv4",
       {.text = "www.example.org", .resolved = IpAddress::Ipv4(0xC6336407)},
       true,
       kStatusPassed,
       "www.example.org resolved to 198.51.100.7 (A)",
       "198.51.100.7"},
      {"NameWithout",
       {.text = "nowhere.test", .unresolved = "no such name"},
       true,
       kStatusFailed,
       "no such name",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseTools tools(testing::VerdictCases().front());
    // Gives the IPv6 address a reverse name, so the IPv6 cases expect v6.test; the IPv4 cases get
    // dest.test from the front case's tools.
    tools.resolver.names["2001:db8::7"] = "v6.test";
    CheckTools check_tools = tools.Tools();
    check_tools.checks_ipv6 = c.checks_ipv6;
    NoticeFunctionBoard board;
    const RunState state = RunCheck(c.target, board, check_tools);
    // address_text keeps the target as typed, even when the checked address is written
    // differently.
    EXPECT_EQ(state.address_text, c.target.text);
    EXPECT_EQ(state.Of(Row::kIpFormat).status, c.status);
    EXPECT_EQ(state.format_reason, c.reason);
    EXPECT_EQ(state.address ? state.address->ToText() : "", c.address);
    // With no address checked, nothing is fetched and Resolvable keeps an empty status.
    if (std::string(c.address).empty()) {
      EXPECT_TRUE(tools.fetcher.urls().empty());
      EXPECT_EQ(state.Of(Row::kResolvable).status, "");
      continue;
    }
    // Every probe asks about the address checked, never the text as typed.
    std::string encoded = c.address;
    // Each colon becomes %3A, so "2001:db8::7" becomes "2001%3Adb8%3A%3A7". The search resumes at
    // the replaced position, which no longer holds a colon.
    for (std::size_t at = encoded.find(':'); at != std::string::npos; at = encoded.find(':', at))
      encoded.replace(at, 1, "%3A");
    ASSERT_EQ(tools.fetcher.urls().size(), 2u);
    for (const std::string& url : tools.fetcher.urls())
      EXPECT_NE(url.find("=" + encoded + "&"), std::string::npos) << url;
    // The trace log starts with the checked address in both families; only the IPv4 trace is also
    // required to pass.
    if (state.address->IsIpv4()) {
      EXPECT_EQ(state.host_name, "dest.test");
      EXPECT_TRUE(state.trace.log.starts_with("Tracing Route to 198.51.100.7:")) << state.trace.log;
      EXPECT_EQ(state.Of(Row::kTracert).status, kStatusPassed);
    } else {
      EXPECT_EQ(state.host_name, "v6.test");
      EXPECT_TRUE(state.trace.log.starts_with("Tracing Route to 2001:db8::7:")) << state.trace.log;
      EXPECT_FALSE(state.trace.attempts.empty());
    }
  }
}

}  // namespace
}  // namespace orvelta
