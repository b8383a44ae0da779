// The owner in the report: the evidence section and the JSON object carry the same
// owner, read from a whois page that passed; a failed or silent page gives none.
#include "report/whois_owner_evidence.h"

#include <gtest/gtest.h>

#include "report/report_rendering.h"
#include "whois_pages.h"

namespace orvelta {
namespace {

using nlohmann::json;

std::string_view Page(std::string_view name) {
  for (const auto& page : kWhoisPages) {
    if (page.name == name) return page.bytes;
  }
  return {};
}

CheckReport WhoisRun(std::string_view page, bool ok = true) {
  CheckReport report;
  report.address = "203.0.113.7";
  report.rows[static_cast<int>(Row::kDnsWhois)] = RowReport{ok ? "Passed" : "Failed", true, 40};
  report.whois = {.url = "http://127.0.0.1:8780/whois/whois.php?InputQuery=203.0.113.7",
                  .answered = true,
                  .ok = ok,
                  .http_status = ok ? 200 : 502,
                  .failure = ok ? "" : "Fetch failed: the service answered with HTTP status 502",
                  .page = ok ? std::string(page) : ""};
  return report;
}

TEST(WhoisOwnerEvidenceTest, TextAndJsonCarryTheSameOwner) {
  const CheckReport report = WhoisRun(Page("rpsl_full"));
  const std::string text = RenderReportEvidenceText(report);
  EXPECT_NE(text.find("    Owner:\n"
                      "      Block: 203.0.113.0 - 203.0.113.255 (203.0.113.0/24)\n"
                      "      Network name: EXAMPLE-NET\n"
                      "      Organisation: Example Org\n"
                      "      Country: NL\n"
                      "      Registry: RIPE\n"
                      "      Abuse e-mail: abuse@example.net\n"
                      "      Origin AS: AS64500\n"
                      "      Registered: 2019-03-04T10:00:00Z\n"
                      "      Last changed: 2024-11-05T08:30:00Z\n"
                      "    URL: "),
            std::string::npos)
      << text;
  const json owner = ReportToJson(report)["evidence"]["dns_whois"]["owner"];
  EXPECT_EQ(owner["summary"],
            "203.0.113.0/24 EXAMPLE-NET, Example Org (NL), abuse abuse@example.net");
  EXPECT_EQ(owner["block"], json({{"first", "203.0.113.0"},
                                  {"last", "203.0.113.255"},
                                  {"prefixes", {"203.0.113.0/24"}}}));
  EXPECT_EQ(owner["abuse_email"], "abuse@example.net");
  EXPECT_EQ(ReportToJson(report)["report_version"], 2);
  // The row's line and tooltip say the same.
  EXPECT_EQ(RowSummary(report, Row::kDnsWhois),
            "Passed: 203.0.113.0/24 EXAMPLE-NET, Example Org (NL), abuse abuse@example.net");
  EXPECT_EQ(ReportToJson(report)["rows"][4]["reason"], owner["summary"]);
}

TEST(WhoisOwnerEvidenceTest, NoOwnerWithoutAPassingPageThatNamesABlock) {
  for (const CheckReport& report :
       {WhoisRun("", false), WhoisRun(Page("no_match")), WhoisRun(Page("no_entries")),
        WhoisRun(Page("american_ipv6"))}) {
    EXPECT_FALSE(WhoisOwnerOf(report));
    const json owner = ReportToJson(report)["evidence"]["dns_whois"];
    ASSERT_TRUE(owner.contains("owner"));
    EXPECT_TRUE(owner["owner"].is_null());
    EXPECT_EQ(RenderReportEvidenceText(report).find("Owner:"), std::string::npos);
    EXPECT_EQ(RowReason(report, Row::kDnsWhois).find("abuse"), std::string::npos);
  }
}

// A page that passed yet names no holder the reader knows says so in words, never by its
// first line: that line is seldom about the address, and in a national answer it may
// carry the escape bytes of the page's own encoding. The verdict stays the page's.
TEST(WhoisOwnerEvidenceTest, APassingPageWithoutAHolderSaysSoInPlainWords) {
  const std::string_view pages[] = {
      Page("no_entries"),
      "\x1b$B%M%C%H%o!<%/>pJs\x1b(B\r\n\r\nnetwork:Org-Name:Example Holder\r\n",
      "\x07\x1b[2J\n",
  };
  for (std::string_view page : pages) {
    const CheckReport report = WhoisRun(page);
    EXPECT_EQ(RowSummary(report, Row::kDnsWhois),
              "Passed: no holder could be read from the whois page");
  }
}

}  // namespace
}  // namespace orvelta
