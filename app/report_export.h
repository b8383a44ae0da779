// Getting a report out of the window: onto the clipboard in both renderings, or into a
// file whose name chooses the rendering.
#pragma once

#include <QString>
#include <functional>

#include "report/check_report.h"

class QMimeData;
class QWidget;

namespace orvelta {

inline constexpr char kJsonMimeType[] = "application/json";

// The plain text as text/plain and the JSON as application/json.
QMimeData* NewReportMimeData(const CheckReport& report);
void CopyReportToClipboard(const CheckReport& report);

// Writes JSON when `path` ends in ".json" (any case), plain text otherwise. The file is
// replaced whole or not at all. Returns "" on success, else why it failed.
QString SaveReportFile(const CheckReport& report, const QString& path);

// Asks where to save without blocking, and hands the chosen path to `chosen`; nothing
// happens when the user cancels.
using PathChosen = std::function<void(const QString& path)>;
using ReportPathChooser = std::function<void(QWidget* parent, PathChosen chosen)>;
void AskReportPath(QWidget* parent, PathChosen chosen);

}  // namespace orvelta
