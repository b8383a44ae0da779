// The two renderings of a report: plain text for people, JSON for programs. The JSON
// schema is described in docs/report.md.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "report/check_report.h"

namespace orvelta {

// "Orvelta report for A at TIME", then one line a row, with its evidence indented
// beneath it, then the raw fields word for word.
std::string RenderReportText(const CheckReport& report);
// The same without the raw fields, which can hold whole pages: for a view that shows
// them apart.
std::string RenderReportEvidenceText(const CheckReport& report);

// The report as a JSON value, and as text: pretty (indented) or on one line (for JSON
// Lines). Bytes that are not UTF-8 are replaced, never thrown on.
nlohmann::json ReportToJson(const CheckReport& report);
std::string RenderReportJson(const CheckReport& report, bool pretty = true);

}  // namespace orvelta
