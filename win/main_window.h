// Form1 as a native Win32 window: the title band, the address field, the five status
// rows, "Begin" in its box, the picture that opens the home page, and the result
// fields outside the client area. Every control comes from the layout table
// (layout/window_layout.h), placed at its twips converted at the window's own DPI and
// placed anew when the window moves to a screen of another DPI.
//
// The window is a view on the UI thread: a run changes it only through the board
// methods below, which the worker reaches by posting tasks (Post) that the window runs
// in the order they were posted. The run decides every verdict; the window only shows
// them.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/status_board.h"
#include "layout/window_layout.h"
#include "report/check_report.h"

namespace orvelta::win {

// A task posted by the worker: LPARAM holds a heap-allocated WindowTask.
inline constexpr UINT kRunTaskMessage = WM_APP + 1;
// The first control's id; each control's id is this plus its index in the table.
inline constexpr int kFirstControlId = 100;
inline constexpr wchar_t kWindowClass[] = L"OrveltaForm1";

class MainWindow;
using WindowTask = std::function<void(MainWindow&)>;

class MainWindow {
 public:
  // `home_url` is what the picture opens. The window is created hidden; Show() shows
  // it. `quit_on_close` ends the thread's message loop when the window is destroyed.
  MainWindow(HINSTANCE instance, std::wstring home_url, bool quit_on_close);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  bool Created() const { return hwnd_ != nullptr; }
  HWND hwnd() const { return hwnd_; }
  void Show(int show_command);
  // The control called `name` in the layout table; null for an unknown name.
  HWND Control(std::string_view name) const;
  UINT Dpi() const { return dpi_; }

  // Called on the UI thread: a click on "Begin", and the user closing the window.
  void OnBegin(std::function<void()> handler) { on_begin_ = std::move(handler); }
  void OnClosing(std::function<void()> handler) { on_closing_ = std::move(handler); }

  // From any thread: runs `task` on the UI thread after every task posted before it.
  // False when the window is gone; the task then never runs.
  bool Post(WindowTask task);

  // Keyboard handling that comes before the message is dispatched: Tab and Shift+Tab
  // through the tab order, Ctrl+Shift+C copies the report. True when it was handled.
  bool PreTranslate(const MSG& message);

  // The board, on the UI thread.
  std::string AddressText() const;
  void SetTick(Row row);
  void SetStatus(Row row, const std::string& text);
  // The result fields: each shows what the run hands it and decides nothing.
  void SetHostName(const std::string& name);
  void SetPingPage(const std::string& text);
  void SetWhoisPage(const std::string& text);
  void ClearAttempts();
  void AddAttempt(const std::string& item);
  void SetTraceLog(const std::string& text);
  // A modal message box with OK; returns once the user has closed it.
  void ShowNotice(const Notice& notice);

  // The rows' status texts as they stand.
  std::array<std::string, kRowCount> Statuses() const { return statuses_; }
  // The report of the run going on or last run, kept for the tooltips and the copy.
  void SetReport(std::shared_ptr<const CheckReport> report) { report_ = std::move(report); }
  // What "Copy report" puts on the clipboard: the report's text rendering (before any
  // run, a report of the rows as they stand), and a row's tooltip.
  std::string ReportText() const;
  std::string RowTip(Row row) const;
  bool CopyReport();

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  void CreateControls();
  void CreateTooltips();
  // Places every control and sets its font at the window's DPI.
  void Layout();
  RECT PixelRect(std::size_t index, HDC measuring) const;
  HBRUSH Brush(const layout::Rgb& colour);
  LRESULT ControlColour(HDC dc, HWND control, bool field);
  void DrawShape(const DRAWITEMSTRUCT& item);
  void OpenHomePage();
  void SetFieldText(std::string_view name, const std::string& text);
  void DrainTasks();

  HINSTANCE instance_;
  std::wstring home_url_;
  bool quit_on_close_;
  HWND hwnd_ = nullptr;
  std::atomic<HWND> post_target_{nullptr};
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  std::vector<HWND> controls_;       // parallel to layout::kControls
  std::vector<HFONT> fonts_;         // parallel to layout::kControls
  std::map<COLORREF, HBRUSH> brushes_;
  HBITMAP badge_ = nullptr;
  HWND tooltips_ = nullptr;
  std::wstring tip_text_;  // the tooltip text being shown; must outlive the request
  std::function<void()> on_begin_;
  std::function<void()> on_closing_;

  std::array<std::string, kRowCount> statuses_;
  std::shared_ptr<const CheckReport> report_;
};

}  // namespace orvelta::win
