// Saving a report to a file whose name chooses the rendering: JSON when the name ends in
// ".json" (any case), plain text otherwise, as the Qt window does. The file is replaced
// whole or not at all, so a failed save never leaves half a report where a good one was.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <functional>
#include <optional>
#include <string>

#include "report/check_report.h"

namespace orvelta::win {

// Writes `report` to `path`. Returns "" on success, else why it failed, in words.
std::string SaveReportFile(const CheckReport& report, const std::wstring& path);

// Asks where to save, in the common Save dialog owned by `owner`; nothing when the user
// cancels. The dialog is modal to `owner` but keeps the thread's messages flowing, so a
// run goes on meanwhile.
std::optional<std::wstring> AskReportPath(HWND owner);
using ReportPathChooser = std::function<std::optional<std::wstring>(HWND owner)>;

}  // namespace orvelta::win
