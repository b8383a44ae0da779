// What a batch holds of a finished report while it waits for its turn to be written, and
// how many bytes that comes to.
//
// A batch may hold several reports per job, and a report's pages can be large (a whois
// page of a megabyte). The table and the CSV print each row's status and reason only,
// so for them the reasons are kept and the evidence behind them is let go; JSON Lines
// prints the evidence and the raw fields, so for it the report stays whole (each page
// is held once there: the raw field and the evidence's first lines come from it).
#pragma once

#include <cstdint>

#include "cli/report_writers.h"
#include "report/check_report.h"

namespace orvelta::cli {

void KeepOnlyWhatIsWritten(CheckReport& report, OutputFormat format);

// The bytes a held report keeps alive: the report itself and what it owns on the heap,
// each page counted once however many of its fields share it. A page is shared only
// within the report once its run has ended, so this is what letting it go gives back
// (the allocator's own overhead aside).
std::uint64_t HeldBytes(const CheckReport& report);

// What one report is expected to come to, held for `format`, before any has been
// measured: for JSON Lines its two pages at the fetchers' limit, for the others none,
// and a generous allowance for everything else a report holds.
std::uint64_t ExpectedHeldBytes(OutputFormat format);

}  // namespace orvelta::cli
