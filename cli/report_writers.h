// The three ways orvelta-check writes its reports, one report at a time as they come:
//   table       aligned columns for people: the address, the five statuses, the owner
//               (network name and country, when the whois page names one), and under
//               it one line for each failed row saying why;
//   JSON Lines  one report object a line, the report schema of docs/report.md;
//   CSV         RFC 4180 with a header row: the address, the five statuses, then the
//               five rows' reasons (filled for failed rows), then the owner's fields
//               (block prefixes, network name, organisation, country, registry, abuse
//               e-mail, origin AS, registered, last changed; empty when none).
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

// `colour` applies to the table only: green "Passed", red "Failed", dim "Skipped".
std::unique_ptr<ReportWriter> MakeReportWriter(OutputFormat format, std::ostream& out,
                                               bool colour);

// One CSV field: quoted (and its quotes doubled) when it holds a comma, a quote, CR or
// LF.
std::string CsvField(std::string_view text);

// Text fit for a terminal: control characters (which could move the cursor or change
// the terminal's state) become "?". The address comes from a file or a ticket and a
// reason may quote a service, so neither is trusted to be printable.
std::string Printable(std::string_view text);

// The reason for a failed row, or "" for any other row.
std::string FailureReason(const CheckReport& report, Row row);

}  // namespace orvelta::cli
