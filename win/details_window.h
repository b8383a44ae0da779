// The details window of orvelta.exe: the report of the current or last run, with the
// evidence behind every verdict, kept up to date while the run goes, as the Qt window's
// details window is.
//
// One belongs to each main window, which owns it (it stays above the main window and
// goes with it), opens it without making it modal and hands it every new snapshot of the
// report. The text is read-only and selectable, so one host name can be copied as well
// as the whole. While the run waits (for a service, for an answer at some TTL) a line
// says on what, and for how long so far.
//
// It costs the UI thread little: snapshots that come while it is hidden are only kept;
// several that come in one turn of the message loop make one refresh; and a refresh
// replaces only the span of text that changed (a new hop, a new status), so what was
// there is not laid out again. Text from a peer is shown as plain text, each line cut
// at 1 KiB and each raw field at 16 KiB; a saved report keeps them whole.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <memory>
#include <optional>
#include <string>

#include "report/check_report.h"

namespace orvelta::win {

inline constexpr wchar_t kDetailsWindowClass[] = L"OrveltaDetails";

class DetailsWindow {
 public:
  // `owner` is the main window, which gets the report commands of the buttons as
  // WM_COMMAND. The window is created hidden.
  DetailsWindow(HINSTANCE instance, HWND owner);
  ~DetailsWindow();
  DetailsWindow(const DetailsWindow&) = delete;
  DetailsWindow& operator=(const DetailsWindow&) = delete;

  bool Created() const { return hwnd_ != nullptr; }
  HWND hwnd() const { return hwnd_; }
  bool Visible() const { return hwnd_ != nullptr && IsWindowVisible(hwnd_) != FALSE; }

  // The newest snapshot; null before the first run.
  void ShowReport(std::shared_ptr<const CheckReport> report);
  // Shows the window in front, with its text up to date, and at `row`'s part of the
  // text (its line selected at the top) when one is given.
  void Open(std::optional<Row> row);

  // Keys of its own, before dispatch: Tab and Shift+Tab through its controls, Escape
  // closes it, Ctrl+A selects all of a text. True when it was handled.
  bool PreTranslate(const MSG& message);

  // What is on view now, with "\n" line breaks; for tests.
  std::string ShownText() const;
  std::string WaitingText() const;
  std::string RawFieldsText() const;

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  void CreateControls();
  // Places the controls in the client area and sets their fonts at the window's DPI.
  void Layout();
  void MakeFonts();
  void OnCommand(WPARAM wparam);
  // Asks for one refresh in this turn of the message loop, however many snapshots come.
  void ScheduleRefresh();
  void Refresh();
  void RefreshWaiting();
  void RefreshRawFields();
  void ScrollToRow(Row row);
  void Close();
  void PlaceBesideOwner();

  HINSTANCE instance_;
  HWND owner_;
  HWND hwnd_ = nullptr;
  HWND waiting_ = nullptr;
  HWND text_ = nullptr;
  HWND raw_toggle_ = nullptr;
  HWND raw_text_ = nullptr;
  HWND copy_ = nullptr;
  HWND save_ = nullptr;
  HWND close_ = nullptr;
  HFONT ui_font_ = nullptr;
  HFONT text_font_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  bool refresh_posted_ = false;
  bool placed_ = false;  // the first opening puts it beside the main window

  std::shared_ptr<const CheckReport> report_;
  std::shared_ptr<const CheckReport> shown_report_;  // the report the text is made from
  std::wstring shown_text_;                          // exactly as in the text control
};

}  // namespace orvelta::win
