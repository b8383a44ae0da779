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
  if (format == OutputFormat::kJsonLines) return;
  // The table's and the CSV's owner columns are read from the whois page (or were kept
  // when it was read), so the owner is read before the reasons stand in for the page.
  report.kept_owner = WhoisOwnerOf(report);
  // Each row's reason is read from its own evidence alone, so keeping one changes no other.
  for (Row row : kAllRows)
    report.kept_reasons[static_cast<std::size_t>(row)] = RowReason(report, row);
  Release(report.ping.page);
  Release(report.whois.page);
  Release(report.trace_log);
  Release(report.hops);
  Release(report.attempts);
}

}  // namespace orvelta::cli
