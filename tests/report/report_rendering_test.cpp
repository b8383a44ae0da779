/*
 * Tests that a CheckReport renders to text and to JSON with the same content. The text starts with
 * the target and its start and finish times, then gives each row on one line followed by that
 * row's indented evidence. The JSON carries the same rows, an evidence object and a raw section.
 * The fixture pins the local zone so the rendered times can be predicted. FailedRun builds one
 * report that most tests share: passed and failed rows, unanswered hops and a whois fetch that
 * failed.
 */
#include "report/report_rendering.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

namespace orvelta {
namespace {

using nlohmann::json;
using std::chrono::system_clock;

// Local time is read through TZ; a fixed zone an hour east of UTC makes the offset known.
class ReportRenderingTest : public ::testing::Test {
 protected:
  // In POSIX TZ the sign is inverted, so -01:00 means local time is UTC plus one hour, which is
  // why the expected times carry +01:00. tzset makes the C library reread TZ before any time is
  // rendered.
  void SetUp() override {
#ifdef _WIN32
    _putenv_s("TZ", "ORV-01:00");
    _tzset();
#else
    setenv("TZ", "ORV-01:00", 1);
    tzset();
#endif
  }
  // Clears TZ and rereads it, so tests that run after this fixture do not inherit the fixed zone.
  void TearDown() override {
#ifdef _WIN32
    _putenv_s("TZ", "");
    _tzset();
#else
    unsetenv("TZ");
    tzset();
#endif
  }
};

// Rows run in the order IP Format, Resolvable, Pingable, Tracert, DNS Whois. Each RowReport holds
// a status, the reached flag and a duration in ms, which JSON gives as status, reached and
// duration_ms.
CheckReport FailedRun() {
  CheckReport report;
  report.target = "203.0.113.200";
  report.address = "203.0.113.200";
  report.family = 4;
  report.format_reason = "a strict dotted quad";
  report.started = system_clock::from_time_t(1'800'000'000);  // 2027-01-15T08:00:00Z
  report.finished = report.started + std::chrono::seconds(40);
  report.rows = {RowReport{"Passed", true, 0}, RowReport{"Failed", true, 12},
                 RowReport{"Passed", true, 300}, RowReport{"Failed", true, 38000},
                 RowReport{"Failed", true, 40}};
  report.looked_up = true;
  report.lookup = {.failure = "no reverse record for 203.0.113.200"};
  report.ping = {.url = "http://127.0.0.1:8780/ping?addr=203.0.113.200",
                 .answered = true,
                 .ok = true,
                 .http_status = 200,
                 .page = "Reply from 203.0.113.200: bytes=32 time=3ms TTL=64\r\n"};
  // The second hop is attempt 2 at TTL 2, unanswered, with 1 resend; the text prints that as "sent
  // 2 times: rate-limited". The third hop's silence reason is printed where the host would go.
  report.hops = {
      {1, 1, true, 4, "198.51.100.1"},
      {2, 2, false, 0, "", false, 1},
      {3, 2, false, 0, "", false, 0, "silent: 198.51.100.6 answered 5 probes sent after it"}};
  // Rendered as "Ended: silent bound" in the text and as tracert.end in the JSON.
  report.trace_end = TraceEnd::kSilenceBound;
  // With an HTTP status failure, the text evidence drops the "Fetch failed: " prefix and shows
  // only the rest of the failure.
  report.whois = {.url = "http://127.0.0.1:8780/whois?InputQuery=203.0.113.200",
                  .answered = true,
                  .ok = false,
                  .http_status = 502,
                  .failure = "Fetch failed: the service answered with HTTP status 502",
                  .failure_kind = FetchFailureKind::kHttpStatus};
  report.attempts = {"1", "2", "2"};
  // The CRLF line ends are stripped when the text shows the log indented, but raw.trace_log keeps
  // them.
  report.trace_log = "Tracing Route to 203.0.113.200:\r\n\r\nHop #\t1\t<10 ms\t198.51.100.1\r\n";
  return report;
}

TEST_F(ReportRenderingTest, TextStartsWithTheAddressAndTimeThenOneLineARow) {
  const std::string text = RenderReportText(FailedRun());
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> rows;
  std::getline(lines, line);
  EXPECT_EQ(line, "Orvelta report for 203.0.113.200 at 2027-01-15T09:00:00+01:00");
  std::getline(lines, line);
  EXPECT_EQ(line, "Finished at 2027-01-15T09:00:40+01:00");
  // The two header lines are already consumed. Row lines start without a space and contain ": ",
  // while evidence lines are indented, so this filter keeps only the rows.
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ' && line.find(": ") != std::string::npos)
      rows.push_back(line);
  }
  EXPECT_EQ(rows,
            (std::vector<std::string>{"IP Format: Passed (0 ms)", "Resolvable: Failed (12 ms)",
                                      "Pingable: Passed (300 ms)", "Tracert: Failed (38000 ms)",
                                      "DNS Whois: Failed (40 ms)"}));
}

TEST_F(ReportRenderingTest, TextShowsEachRowWithItsEvidenceIndented) {
  const std::string text = RenderReportText(FailedRun());
  // Each fragment includes its newlines so it matches whole lines, and a row's evidence must
  // follow its heading directly. The ping page's CRLF comes out as a plain line end.
  for (const char* expected : {
           "\nIP Format: Passed (0 ms)\n    a strict dotted quad\n",
           "\nResolvable: Failed (12 ms)\n    no reverse record for 203.0.113.200\n",
           "\nPingable: Passed (300 ms)\n    Reply from 203.0.113.200: bytes=32 time=3ms TTL=64\n"
           "    URL: http://127.0.0.1:8780/ping?addr=203.0.113.200\n    HTTP status: 200\n",
           "    1        1    4 ms      198.51.100.1\n",
           "    2        2    *         no answer (sent 2 times: rate-limited)\n",
           // The pacer's judgement of a silence, with its reason.
           "    3        2    *         no answer (silent: 198.51.100.6 answered 5 probes sent "
           "after it)\n",
           "    Ended: silent bound\n",
           "\nDNS Whois: Failed (40 ms)\n    the service answered with HTTP status 502\n",
           "  Attempts: 1, 2, 2\n",
           "    Hop #\t1\t<10 ms\t198.51.100.1\n",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << "missing:\n"
                                                      << expected << "\nin:\n"
                                                      << text;
  }
}

TEST_F(ReportRenderingTest, JsonParsesBackToTheReport) {
  const json parsed = json::parse(RenderReportJson(FailedRun()));
  EXPECT_EQ(parsed["report_version"], 2);
  EXPECT_EQ(parsed["target"], "203.0.113.200");
  EXPECT_EQ(parsed["address"], "203.0.113.200");
  EXPECT_EQ(parsed["family"], 4);
  EXPECT_EQ(parsed["started_at"], "2027-01-15T09:00:00+01:00");
  EXPECT_EQ(parsed["finished_at"], "2027-01-15T09:00:40+01:00");
  ASSERT_EQ(parsed["rows"].size(), 5u);
  EXPECT_EQ(parsed["rows"][1], (json{{"name", "Resolvable"},
                                     {"status", "Failed"},
                                     {"reached", true},
                                     {"duration_ms", 12},
                                     {"reason", "no reverse record for 203.0.113.200"}}));
  const json& evidence = parsed["evidence"];
  // A format check that passed leaves problem null; the reason appears only in the text.
  EXPECT_TRUE(evidence["ip_format"]["problem"].is_null());
  EXPECT_EQ(evidence["pingable"]["http_status"], 200);
  // The page's trailing CRLF yields one line, not a second empty one.
  EXPECT_EQ(evidence["pingable"]["lines"],
            json::array({"Reply from 203.0.113.200: bytes=32 time=3ms TTL=64"}));
  // An unanswered hop gives null for time_ms, host and silence, rather than zero or empty strings.
  EXPECT_EQ(evidence["tracert"]["hops"][1], (json{{"attempt", 2},
                                                  {"ttl", 2},
                                                  {"answered", false},
                                                  {"time_ms", nullptr},
                                                  {"host", nullptr},
                                                  {"resends", 1},
                                                  {"silence", nullptr}}));
  EXPECT_EQ(evidence["tracert"]["hops"][2]["silence"],
            "silent: 198.51.100.6 answered 5 probes sent after it");
  EXPECT_EQ(evidence["tracert"]["end"], "silent bound");
  EXPECT_EQ(evidence["dns_whois"]["http_status"], 502);
  EXPECT_EQ(evidence["dns_whois"]["ok"], false);
  EXPECT_EQ(parsed["raw"]["attempts"], json::array({"1", "2", "2"}));
  EXPECT_EQ(parsed["raw"]["trace_log"], FailedRun().trace_log);
  // One line for JSON Lines.
  EXPECT_EQ(RenderReportJson(FailedRun(), false).find('\n'), std::string::npos);
}

// The target ends in bytes that are not valid UTF-8, the address is empty, there is no family, and
// the whois page has 100 lines.
TEST_F(ReportRenderingTest, AnyBytesAndLongPagesRenderSafely) {
  CheckReport report = FailedRun();
  report.target = "1.2.3.\xff\xfe";
  report.address.clear();
  report.family.reset();
  report.whois = {
      .url = "http://127.0.0.1/whois", .answered = true, .ok = true, .http_status = 200};
  for (int i = 0; i < 100; ++i) report.whois.page += "line " + std::to_string(i) + "\n";
  const json parsed = json::parse(RenderReportJson(report));
  EXPECT_EQ(parsed["target"], "1.2.3.\xEF\xBF\xBD\xEF\xBF\xBD");  // replacement characters
  // An empty address and an absent family both become null, not "" or 0.
  EXPECT_TRUE(parsed["address"].is_null());
  EXPECT_TRUE(parsed["family"].is_null());
  // first_lines stops at 40 lines, while page_bytes and raw.whois_page still cover the whole page.
  EXPECT_EQ(parsed["evidence"]["dns_whois"]["first_lines"].size(), 40u);
  EXPECT_EQ(parsed["evidence"]["dns_whois"]["page_bytes"], report.whois.page.size());
  EXPECT_EQ(parsed["raw"]["whois_page"], report.whois.page.str());
  const std::string text = RenderReportText(report);
  // The full text begins with the evidence text, and the evidence text has no raw section, so the
  // raw fields follow it.
  EXPECT_EQ(text.find(RenderReportEvidenceText(report)), 0u);
  EXPECT_EQ(RenderReportEvidenceText(report).find("Raw fields"), std::string::npos);
  EXPECT_NE(text.find("      line 39\n"), std::string::npos);
  EXPECT_NE(text.find("    line 99\n"), std::string::npos);  // the raw field, whole
}

// CRLF, LF and a lone CR each end a line. An empty line between two breaks is kept, but a trailing
// break adds no empty last line. The limit caps the count, and empty input gives no lines.
TEST(FirstLinesTest, SplitsOnEveryKindOfBreak) {
  EXPECT_EQ(FirstLines("a\r\nb\nc\rd", 10), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(FirstLines("a\n\nb\n", 10), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(FirstLines("a\nb\nc", 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(FirstLines("", 5).empty());
}

}  // namespace
}  // namespace orvelta
