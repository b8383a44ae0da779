// Form1 as a native Win32 window: the title band, the address field, the five status
// rows, "Begin" in its box, the picture that opens the home page, and the result
// fields outside the client area. Every control comes from the layout table
// (layout/window_layout.h), placed at its twips converted at the window's own DPI and
// placed anew when the window moves to a screen of another DPI.
//
// The window is a view on the UI thread: it draws the snapshots of its run model
// (Render), which the worker posts as tasks (Post) that the window runs in the order
// they were posted. The run decides every verdict and the model what each row says
// (dimmed while the current run has not reached it); the window only shows them.
//
// The report's commands are those of the Qt window: the details window (F2, Ctrl+D, or
// a click on a status to open it at that row), "Copy report" (Ctrl+Shift+C) and "Save
// report…" (Ctrl+S), also in the right-click menu.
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/window_layout.h"
#include "report/check_report.h"
#include "run/run_snapshot.h"
#include "win/context_menu.h"
#include "win/details_window.h"
#include "win/report_file.h"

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

  // Keyboard handling that comes before the message is dispatched, for this window and
  // its details window: the report's shortcuts, and Tab and Shift+Tab through the tab
  // order. True when it was handled.
  bool PreTranslate(const MSG& message);

  // On the UI thread.
  std::string AddressText() const;
  // Draws `snapshot`: the rows, their dimming and tooltips, the result fields, and the
  // report kept for the details window, the copy and the save.
  void Render(std::shared_ptr<const RunSnapshot> snapshot);
  // A modal message box with OK; `on_closed` runs once the user has closed it.
  void ShowNotice(const Notice& notice, std::function<void()> on_closed = {});
  bool IsDimmed(Row row) const { return Shown().Of(row).dimmed; }

  std::shared_ptr<const CheckReport> Report() const { return Shown().report; }
  // What "Copy report" puts on the clipboard: the report's text rendering (before any
  // run, a report of the rows as they stand), and a row's tooltip.
  std::string ReportText() const;
  std::string RowTip(Row row) const;
  bool CopyReport();
  // Asks where to save (through the chooser) and saves the report there; a failure is
  // told in a message box. True when a file was written.
  bool SaveReport();
  void SetReportPathChooser(ReportPathChooser chooser) { choose_path_ = std::move(chooser); }
  // Opens the details window, at `row`'s part when one is given.
  void OpenDetails(std::optional<Row> row = std::nullopt);
  // Null until the details window was first opened.
  DetailsWindow* Details() const { return details_.get(); }

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Handle's parts, one concern each.
  void OnCreate();
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void OnCommand(WPARAM wparam);
  void RunReportCommand(ReportCommand command);
  bool OnSetCursor(HWND under);
  bool OnNotify(const NMHDR& header);
  void OnClose();
  void OnDestroy();
  // The outer size that gives the client area of the table at the window's DPI.
  SIZE FrameSize() const;
  bool MoveFocus(const MSG& message);
  // The report of the last run, or one of the rows as they stand before any run.
  std::shared_ptr<const CheckReport> CurrentReport() const;
  void ShowNoticeOver(const Notice& notice, HWND owner);
  const RunSnapshot& Shown() const;
  // Whether `control_name` is a status label the current run has not reached yet.
  bool DimmedStatus(std::string_view control_name) const;
  void RenderFields(const RunSnapshot& snapshot);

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
  std::vector<HWND> controls_;  // parallel to layout::kControls
  std::vector<HFONT> fonts_;    // parallel to layout::kControls
  std::map<COLORREF, HBRUSH> brushes_;
  HBITMAP badge_ = nullptr;
  HWND tooltips_ = nullptr;
  std::wstring tip_text_;  // the tooltip text being shown; must outlive the request
  std::function<void()> on_begin_;
  std::function<void()> on_closing_;
  HACCEL shortcuts_ = nullptr;
  std::unique_ptr<DetailsWindow> details_;
  ReportPathChooser choose_path_ = &AskReportPath;

  std::shared_ptr<const RunSnapshot> shown_;  // null before the first run
};

}  // namespace orvelta::win
