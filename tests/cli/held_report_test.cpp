// A held report keeps what its output prints: the table and the CSV come out the same
// from it as from the whole report, and no page is held for them.
#include "cli/held_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/check_address.h"
#include "report/whois_owner_evidence.h"
#include "tests/run/verdict_cases.h"

namespace orvelta::cli {
namespace {

std::string Written(OutputFormat format, const std::vector<CheckReport>& reports) {
  std::ostringstream out;
  const std::unique_ptr<ReportWriter> writer = MakeReportWriter(format, out, WriterOptions{});
  for (const CheckReport& report : reports) writer->Write(report);
  return out.str();
}

TEST(HeldReportTest, EachOutputComesOutTheSameFromWhatIsHeld) {
  std::vector<CheckReport> whole;
  for (const orvelta::testing::VerdictCase& c : orvelta::testing::VerdictCases()) {
    if (c.address_text.empty()) continue;
    orvelta::testing::VerdictCase named = c;
    orvelta::testing::CaseTools tools(named);
    whole.push_back(*CheckAddress(c.address_text, tools.Tools(), {}));
  }
  // A large page, as a whois service may send.
  whole.front().whois.page += std::string(1 << 20, 'x');
  // A page that names who holds the address: the owner columns are read from it.
  auto named_owner = std::find_if(whole.begin() + 1, whole.end(), [](const CheckReport& report) {
    return report.Of(Row::kDnsWhois).status == kStatusPassed;
  });
  ASSERT_NE(named_owner, whole.end());
  named_owner->whois.page =
      "inetnum:        0.0.0.0 - 255.255.255.255\nnetname:        EXAMPLE-NET\n"
      "country:        NL\n";

  for (OutputFormat format : {OutputFormat::kTable, OutputFormat::kCsv, OutputFormat::kJsonLines}) {
    SCOPED_TRACE(static_cast<int>(format));
    std::vector<CheckReport> held = whole;
    std::size_t page_bytes = 0;
    for (CheckReport& report : held) {
      KeepOnlyWhatIsWritten(report, format);
      page_bytes += report.ping.page.size() + report.whois.page.size() + report.trace_log.size();
    }
    EXPECT_EQ(Written(format, held), Written(format, whole));
    EXPECT_NE(Written(format, held).find("EXAMPLE-NET"), std::string::npos);
    if (format == OutputFormat::kJsonLines)
      EXPECT_GT(page_bytes, std::size_t{1} << 20);
    else
      EXPECT_EQ(page_bytes, 0u);
  }
}

// A held report's bytes are what it keeps alive: each page once, however many of its
// fields share it, and for the table and the CSV no page at all, the whois reading's
// included.
TEST(HeldReportTest, HeldBytesCountEachPageOnce) {
  constexpr std::size_t kPage = 1 << 20;
  // Everything but the pages: a report's own fields and a few short texts.
  constexpr std::uint64_t kBesidePages = 4096;
  CheckReport report;
  report.address = "203.0.113.7";
  report.whois.answered = report.whois.ok = true;
  report.Of(Row::kDnsWhois).status = kStatusPassed;
  report.whois.page = std::string(kPage, '%');
  ReadWhoisOwnerOnce(report);
  ASSERT_TRUE(report.whois_reading);
  ASSERT_TRUE(report.whois_reading->page.SameAs(report.whois.page));

  const std::uint64_t one_page = HeldBytes(report);
  EXPECT_GE(one_page, kPage);
  EXPECT_LT(one_page, kPage + kBesidePages);
  report.ping.page = report.whois.page;  // a third field sharing the same text
  EXPECT_EQ(HeldBytes(report), one_page);
  report.ping.page = std::string(kPage, 'x');  // a page of its own
  EXPECT_GE(HeldBytes(report), one_page + kPage);

  CheckReport json = report;
  KeepOnlyWhatIsWritten(json, OutputFormat::kJsonLines);
  EXPECT_EQ(HeldBytes(json), HeldBytes(report));
  for (OutputFormat format : {OutputFormat::kTable, OutputFormat::kCsv}) {
    CheckReport held = report;
    KeepOnlyWhatIsWritten(held, format);
    EXPECT_LT(HeldBytes(held), kBesidePages) << static_cast<int>(format);
    EXPECT_LE(HeldBytes(held), ExpectedHeldBytes(format));
  }
  EXPECT_LE(HeldBytes(report), ExpectedHeldBytes(OutputFormat::kJsonLines));
}

}  // namespace
}  // namespace orvelta::cli
