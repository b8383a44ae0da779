// What a batch holds of a finished report while it waits for its turn to be written.
//
// A batch may hold several reports per job, and a report's pages can be large (a whois
// page of a megabyte). The table and the CSV print each row's status and reason only,
// so for them the reasons are kept and the evidence behind them is let go; JSON Lines
// prints the evidence and the raw fields, so for it the report stays whole (each page
// is held once there: the raw field and the evidence's first lines come from it).
#pragma once

#include "cli/report_writers.h"
#include "report/check_report.h"

namespace orvelta::cli {

void KeepOnlyWhatIsWritten(CheckReport& report, OutputFormat format);

}  // namespace orvelta::cli
