// The report's commands, as the Qt window offers them: "Details…" (F2 or Ctrl+D),
// "Copy report" (Ctrl+Shift+C) and "Save report…" (Ctrl+S), in the right-click menu and
// as keyboard shortcuts of the main window and the details window alike.
//
// A chosen item or a pressed shortcut reaches the main window as WM_COMMAND with the
// command's id in the low word (the high word is 0 from the menu, 1 from a shortcut).
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <array>

namespace orvelta::win {

enum class ReportCommand : WORD {
  kDetails = 40001,  // above every control's id
  kCopy = 40002,
  kSave = 40003,
};

// The menu's items in their order, with the shortcut shown beside each.
struct ReportMenuItem {
  ReportCommand command;
  const wchar_t* text;
  const wchar_t* shortcut;
};
inline constexpr std::array<ReportMenuItem, 3> kReportMenu = {{
    {ReportCommand::kDetails, L"Details…", L"F2"},
    {ReportCommand::kCopy, L"Copy report", L"Ctrl+Shift+C"},
    {ReportCommand::kSave, L"Save report…", L"Ctrl+S"},
}};

// The shortcuts; the caller destroys the table (DestroyAcceleratorTable).
HACCEL NewReportShortcuts();

// A new popup menu of the items; the caller destroys it (DestroyMenu).
HMENU NewReportMenu();

// Shows the menu at `screen` (or, for the menu key, at the window's top left corner)
// and sends the chosen item's WM_COMMAND to `owner`.
void ShowReportMenu(HWND owner, LPARAM wm_contextmenu_position);

// The id carried by a WM_COMMAND's WPARAM, when it is one of the report's commands.
bool IsReportCommand(WPARAM wparam);

}  // namespace orvelta::win
