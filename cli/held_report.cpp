#include "cli/held_report.h"

#include <utility>

#include "report/whois_owner_evidence.h"

namespace orvelta::cli {
namespace {

// Clears and gives the memory back, which clear() alone does not.
template <typename T>
void Release(T& value) {
  T().swap(value);
}

}  // namespace

void KeepOnlyWhatIsWritten(CheckReport& report, OutputFormat format) {
  if (format == OutputFormat::kJsonLines || report.kept_reasons) return;
  std::array<std::string, kRowCount> reasons;
  for (Row row : kAllRows) reasons[static_cast<std::size_t>(row)] = RowReason(report, row);
  // The table's and the CSV's owner columns are read from the whois page.
  report.kept_owner = WhoisOwnerOf(report);
  report.kept_reasons = std::move(reasons);
  Release(report.ping.page);
  Release(report.whois.page);
  Release(report.trace_log);
  Release(report.hops);
  Release(report.attempts);
}

}  // namespace orvelta::cli
