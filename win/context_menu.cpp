#include "win/context_menu.h"

#include <windowsx.h>

#include <string>

namespace orvelta::win {

HACCEL NewReportShortcuts() {
  const auto id = [](ReportCommand command) { return static_cast<WORD>(command); };
  ACCEL keys[] = {
      {FVIRTKEY, VK_F2, id(ReportCommand::kDetails)},
      {FVIRTKEY | FCONTROL, 'D', id(ReportCommand::kDetails)},
      {FVIRTKEY | FCONTROL | FSHIFT, 'C', id(ReportCommand::kCopy)},
      {FVIRTKEY | FCONTROL, 'S', id(ReportCommand::kSave)},
  };
  return CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys)));
}

HMENU NewReportMenu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  for (const ReportMenuItem& item : kReportMenu) {
    // A tab puts the shortcut in the menu's right-hand column.
    const std::wstring text = std::wstring(item.text) + L"\t" + item.shortcut;
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.command), text.c_str());
  }
  return menu;
}

void ShowReportMenu(HWND owner, LPARAM wm_contextmenu_position) {
  POINT at{GET_X_LPARAM(wm_contextmenu_position), GET_Y_LPARAM(wm_contextmenu_position)};
  if (at.x == -1 && at.y == -1) {  // from the keyboard: no pointer position
    at = {0, 0};
    ClientToScreen(owner, &at);
  }
  HMENU menu = NewReportMenu();
  if (menu == nullptr) return;
  // The menu is modal while open, but the thread's messages keep flowing to the window.
  TrackPopupMenuEx(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, owner,
                   nullptr);
  DestroyMenu(menu);
}

bool IsReportCommand(WPARAM wparam) {
  const WORD id = LOWORD(wparam);
  for (const ReportMenuItem& item : kReportMenu) {
    if (id == static_cast<WORD>(item.command)) return true;
  }
  return false;
}

}  // namespace orvelta::win
