// The three ways orvelta-check writes its reports, one report at a time as they come:
//   table       aligned columns for people: the address, the five statuses, the owner
//               (network name and country, when the whois page names one), and under
//               it one line for each failed row saying why;
//   JSON Lines  one report object a line, the report schema of docs/report.md;
//   CSV         RFC 4180 with a header row: the address, the five statuses, then the
//               five rows' reasons (filled for failed rows), then the owner's fields
//               (block prefixes, network name, organisation, country, registry, abuse
//               e-mail, origin AS, registered, last changed; empty when none). A cell
//               that a spreadsheet would take for a formula gets a leading apostrophe,
//               unless raw.
// Whatever is bound for a terminal passes TerminalText.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "report/check_report.h"

namespace orvelta::cli {

enum class OutputFormat { kTable, kJsonLines, kCsv };

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual void Write(const CheckReport& report) = 0;
};

struct WriterOptions {
  bool colour = false;    // the table only: green "Passed", red "Failed", dim "Skipped"
  bool terminal = false;  // the output is a terminal: CSV and JSON pass its filter too
  bool raw_csv = false;   // CSV cells exactly as the report holds them
};

std::unique_ptr<ReportWriter> MakeReportWriter(OutputFormat format, std::ostream& out,
                                               WriterOptions options);

// One CSV field: quoted (and its quotes doubled) when it holds a comma, a quote, CR or
// LF.
std::string CsvField(std::string_view text);

// A cell's text as a spreadsheet may safely read it: one that begins with =, +, -, @,
// tab or carriage return would be run as a formula, so it gets a leading apostrophe.
std::string FormulaSafe(std::string_view text);

// The reason for a failed row, or "" for any other row.
std::string FailureReason(const CheckReport& report, Row row);

}  // namespace orvelta::cli
