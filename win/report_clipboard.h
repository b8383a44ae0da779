// "Copy report": the report onto the clipboard in both renderings, as the Qt window
// puts it there: the plain text as text (CF_UNICODETEXT) and the JSON, in UTF-8, under
// the registered format "application/json" for programs that ask for it.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "report/check_report.h"

namespace orvelta::win {

inline constexpr wchar_t kJsonClipboardFormat[] = L"application/json";

// True when the text is on the clipboard (the JSON is offered as well where it can be).
bool CopyReportToClipboard(HWND owner, const CheckReport& report);

}  // namespace orvelta::win
