/*
 * Checks the table, CSV and JSON Lines report writers by writing a shared set of reports and
 * reading each output back. The reports come from the shared verdict cases, one target full of
 * quotes, commas, line breaks and an escape sequence, and a copy of the first report given a
 * complete whois page so an owner appears. The table is split back into columns on runs of two or
 * more spaces, the CSV is parsed by the test reader, and each JSON line is parsed and compared
 * with ReportToJson.
 */
#include "cli/report_writers.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/check_address.h"
#include "cli/terminal_text.h"
#include "report/report_rendering.h"
#include "tests/cli/csv_reader.h"
#include "tests/run/verdict_cases.h"
#include "whois_pages.h"

namespace orvelta::cli {
namespace {

using orvelta::testing::CaseTools;
using orvelta::testing::VerdictCase;

// Reports of a few shared cases, and one whose text needs quoting and escaping.
std::vector<CheckReport> SomeReports() {
  // Each case with address text gives one report; the owned report is added last, where
  // OwnedReport expects it.
  std::vector<CheckReport> reports;
  for (const VerdictCase& c : orvelta::testing::VerdictCases()) {
    if (c.address_text.empty()) continue;
    VerdictCase named = c;
    CaseTools tools(named);
    reports.push_back(*CheckAddress(c.address_text, tools.Tools(), {}));
  }
  CaseTools tools(orvelta::testing::VerdictCases().front());
  // The table must escape this target with TerminalText, while CSV must carry it back unchanged
  // through quoting.
  reports.push_back(*CheckAddress("a,\"b\"\r\nc\x1b[2J", tools.Tools(), {}));
  // One whose whois page names the owner.
  CheckReport owned = reports.front();
  // Passed DNS whois with an answered, successful fetch is what makes the page's owner show in the
  // table and the owner CSV columns.
  owned.target = owned.address = "203.0.113.7";
  owned.Of(Row::kDnsWhois).status = kStatusPassed;
  owned.whois = {.url = "http://127.0.0.1/whois", .answered = true, .ok = true, .http_status = 200};
  for (const auto& page : kWhoisPages) {
    if (page.name == "rpsl_full") owned.whois.page = page.bytes;
  }
  reports.push_back(owned);
  return reports;
}

// Identity is compared by address, so only the very last report counts as the owned one, even if
// another has equal contents.
const CheckReport& OwnedReport(const std::vector<CheckReport>& reports) { return reports.back(); }

std::string Written(OutputFormat format, const std::vector<CheckReport>& reports, bool colour) {
  std::ostringstream out;
  const auto writer = MakeReportWriter(format, out, {.colour = colour});
  for (const CheckReport& report : reports) writer->Write(report);
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Columns of a table line: separated by two or more spaces.
std::vector<std::string> Columns(const std::string& line) {
  // Single spaces stay inside a cell, so "EXAMPLE-NET (NL)" remains one column.
  std::vector<std::string> columns;
  static const std::regex gap(" {2,}");
  for (std::sregex_token_iterator it(line.begin(), line.end(), gap, -1), end; it != end; ++it)
    columns.push_back(*it);
  return columns;
}

// Each start is the offset just past a gap, so the first column's start at 0 is never listed.
std::vector<std::size_t> ColumnStarts(const std::string& line) {
  std::vector<std::size_t> starts;
  static const std::regex gap(" {2,}");
  for (std::sregex_iterator it(line.begin(), line.end(), gap), end; it != end; ++it)
    starts.push_back(static_cast<std::size_t>(it->position() + it->length()));
  return starts;
}

TEST(ReportWritersTest, TheTableReadsBackAsStatusesAndReasons) {
  const std::vector<CheckReport> reports = SomeReports();
  const std::vector<std::string> lines = Lines(Written(OutputFormat::kTable, reports, false));
  ASSERT_FALSE(lines.empty());
  // The header's seven captions are the table's first line and give the column positions that the
  // rows are measured against.
  EXPECT_EQ(Columns(lines[0]),
            (std::vector<std::string>{"Address", "IP Format", "Resolvable", "Pingable", "Tracert",
                                      "DNS Whois", "Owner"}));
  std::size_t at = 1;
  for (const CheckReport& report : reports) {
    SCOPED_TRACE(report.target);
    ASSERT_LT(at, lines.size());
    // Row cells: the escaped target and address, then a status for each reached row or "-" for one
    // not reached, then the owner only for the owned report.
    std::vector<std::string> expected = {TerminalText(TargetAndAddress(report))};
    for (Row row : kAllRows)
      expected.push_back(report.Of(row).reached ? report.Of(row).status : "-");
    if (&report == &OwnedReport(reports)) expected.push_back("EXAMPLE-NET (NL)");
    EXPECT_EQ(Columns(lines[at]), expected);
    // Status columns line up under their captions while the address fits its column.
    if (TerminalText(TargetAndAddress(report)).size() <= 15) {
      // The header has six starts; keeping one fewer than the row's cells drops the Owner start
      // for reports that have no owner cell.
      std::vector<std::size_t> starts = ColumnStarts(lines[0]);
      starts.resize(expected.size() - 1);
      EXPECT_EQ(ColumnStarts(lines[at]), starts);
    }
    ++at;
    for (Row row : kAllRows) {
      const std::string reason = FailureReason(report, row);
      if (reason.empty()) continue;
      ASSERT_LT(at, lines.size());
      // Each non-empty failure reason gets its own indented line right after its report's line, in
      // row order.
      EXPECT_EQ(lines[at++], std::string("    ") + RowName(row) + ": " + TerminalText(reason));
    }
  }
  // No stray lines may follow the last report's reasons.
  EXPECT_EQ(at, lines.size());
}

TEST(ReportWritersTest, ColourWrapsOnlyTheWordsAndNothingUnprintableGetsThrough) {
  const std::vector<CheckReport> reports = SomeReports();
  const std::string plain = Written(OutputFormat::kTable, reports, false);
  const std::string coloured = Written(OutputFormat::kTable, reports, true);
  EXPECT_NE(coloured.find("\x1b[32mPassed\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[31mFailed\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[2mSkipped\x1b[0m"), std::string::npos);
  // Stripping every colour sequence must give back the plain table exactly, so colour adds nothing
  // besides those sequences.
  EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[[0-9]*m"), ""), plain);
  // The address's own escape sequence and line breaks never reach the terminal.
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // The target's CR, LF and ESC appear as their escaped text, while the quotes and comma are kept
  // as typed.
  EXPECT_NE(plain.find("a,\"b\"\\x0D\\x0Ac\\x1B[2J"), std::string::npos);
}

TEST(ReportWritersTest, JsonLinesAreOneReportObjectEach) {
  const std::vector<CheckReport> reports = SomeReports();
  const std::vector<std::string> lines = Lines(Written(OutputFormat::kJsonLines, reports, true));
  // Exactly one line per report, with no header line, even though colour is asked for.
  ASSERT_EQ(lines.size(), reports.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const nlohmann::json parsed = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(parsed, ReportToJson(reports[i]));
    EXPECT_EQ(parsed["target"], reports[i].target);
    // Index 3 of the rows array is Tracert, the fourth row in table order.
    EXPECT_EQ(parsed["rows"][3]["status"], reports[i].Of(Row::kTracert).status);
  }
}

TEST(ReportWritersTest, CsvReadsBackFieldForField) {
  const std::vector<CheckReport> reports = SomeReports();
  bool ok = false;
  // Colour is on, yet the fields compare equal to bare status words, so no colour sequence may
  // reach CSV.
  const auto records = testing::ReadCsv(Written(OutputFormat::kCsv, reports, true), ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(records.size(), reports.size() + 1);
  EXPECT_EQ(records[0], (testing::CsvRecord{"Target",
                                            "Address",
                                            "IP Format",
                                            "Resolvable",
                                            "Pingable",
                                            "Tracert",
                                            "DNS Whois",
                                            "IP Format reason",
                                            "Resolvable reason",
                                            "Pingable reason",
                                            "Tracert reason",
                                            "DNS Whois reason",
                                            "Owner block",
                                            "Owner network name",
                                            "Owner organisation",
                                            "Owner country",
                                            "Owner registry",
                                            "Owner abuse e-mail",
                                            "Owner origin AS",
                                            "Owner registered",
                                            "Owner last changed"}));
  for (std::size_t i = 0; i < reports.size(); ++i) {
    // CSV keeps the target and address unescaped; the CR LF and quotes must survive quoting and
    // come back equal.
    testing::CsvRecord expected = {reports[i].target, reports[i].address};
    for (Row row : kAllRows) {
      expected.push_back(reports[i].Of(row).reached ? reports[i].Of(row).status : "-");
    }
    for (Row row : kAllRows) expected.push_back(FailureReason(reports[i], row));
    // Two identity cells, five statuses and five reasons make twelve, followed by nine owner
    // cells.
    ASSERT_EQ(records[i + 1].size(), expected.size() + 9);
    if (&reports[i] == &OwnedReport(reports)) {
      // Owner fields expected from the whole whois page: block, network name, organisation,
      // country, registry, abuse e-mail, origin AS and both timestamps.
      expected.insert(expected.end(), {"203.0.113.0/24", "EXAMPLE-NET", "Example Org", "NL", "RIPE",
                                       "abuse@example.net", "AS64500", "2019-03-04T10:00:00Z",
                                       "2024-11-05T08:30:00Z"});
    } else {
      // The shared cases' pages name at most a block; the owner columns are not theirs.
      expected.insert(expected.end(), records[i + 1].begin() + 12, records[i + 1].end());
    }
    // For the shared cases this compares only the first twelve cells, since their owner cells were
    // copied from the output itself.
    EXPECT_EQ(records[i + 1], expected);
  }
  // With no report at all, the header still comes.
  EXPECT_EQ(testing::ReadCsv(Written(OutputFormat::kCsv, {}, false), ok).size(), 1u);
}

}  // namespace
}  // namespace orvelta::cli
