#include "win/details_window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "report/report_rendering.h"
#include "run/run_model.h"
#include "win/context_menu.h"
#include "win/edit_text.h"
#include "win/wide_text.h"

namespace orvelta::win {
namespace {

// A refresh asked for by a snapshot, posted to the window itself.
constexpr UINT kRefreshMessage = WM_APP + 2;
constexpr UINT_PTR kWaitingTimer = 1;
// How often the time waited so far is shown anew (ms).
constexpr UINT kWaitingTickMs = 200;
// How much of one line of the evidence is shown (bytes): a page written on one line
// would otherwise put a whole 1 MiB line into the control.
constexpr std::size_t kShownLineBytes = 1024;
// How much of each raw field is shown when the raw fields are open (bytes).
constexpr std::size_t kShownRawBytes = 16 * 1024;

// Sizes at 96 dpi (pixels), scaled to the window's DPI.
constexpr int kInitialWidth = 640;
constexpr int kInitialHeight = 520;
constexpr int kMargin = 8;
constexpr int kLineHeight = 20;
constexpr int kButtonWidth = 110;
constexpr int kButtonHeight = 26;
constexpr int kTextPoints = 9;

enum ControlId : int { kTextId = 1, kRawToggleId, kRawTextId, kCloseId, kWaitingId };

HWND NewReadOnlyText(HWND parent, int id, HINSTANCE instance) {
  HWND edit = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
          ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL,
      0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  // The default cap of a multi-line control (32 K characters) would cut a long trace.
  SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
  return edit;
}

HWND NewButton(HWND parent, const wchar_t* text, int id, DWORD style, HINSTANCE instance) {
  return CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 0, 0,
                         parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                         nullptr);
}

bool RegisterDetailsClass(HINSTANCE instance, WNDPROC procedure) {
  static const bool registered = [instance, procedure] {
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = procedure;
    window.hInstance = instance;
    window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    window.lpszClassName = kDetailsWindowClass;
    return RegisterClassExW(&window) != 0;
  }();
  return registered;
}

}  // namespace

DetailsWindow::DetailsWindow(HINSTANCE instance, HWND owner) : instance_(instance), owner_(owner) {
  if (!RegisterDetailsClass(instance, &DetailsWindow::Procedure)) return;
  UINT dpi = GetDpiForWindow(owner);
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  // Owned by the main window: above it, minimised and destroyed with it, and never in
  // the task bar on its own.
  CreateWindowExW(0, kDetailsWindowClass, L"Orvelta details", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                  CW_USEDEFAULT, MulDiv(kInitialWidth, static_cast<int>(dpi), 96),
                  MulDiv(kInitialHeight, static_cast<int>(dpi), 96), owner, nullptr, instance,
                  this);
}

DetailsWindow::~DetailsWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (ui_font_ != nullptr) DeleteObject(ui_font_);
  if (text_font_ != nullptr) DeleteObject(text_font_);
}

LRESULT CALLBACK DetailsWindow::Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  DetailsWindow* window = nullptr;
  if (message == WM_NCCREATE) {
    window = static_cast<DetailsWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  } else {
    window = reinterpret_cast<DetailsWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->Handle(message, wparam, lparam);
}

LRESULT DetailsWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      dpi_ = GetDpiForWindow(hwnd_);
      if (dpi_ == 0) dpi_ = USER_DEFAULT_SCREEN_DPI;
      CreateControls();
      return 0;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wparam);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      MakeFonts();
      Layout();
      return 0;
    }
    case WM_COMMAND:
      OnCommand(wparam);
      return 0;
    case WM_CTLCOLORSTATIC:
      // Read-only texts look like texts, not like the window's face.
      if (reinterpret_cast<HWND>(lparam) == text_ || reinterpret_cast<HWND>(lparam) == raw_text_) {
        SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOW));
        SetTextColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case kRefreshMessage:
      refresh_posted_ = false;
      if (Visible()) Refresh();
      return 0;
    case WM_TIMER:
      if (wparam == kWaitingTimer) RefreshWaiting();
      return 0;
    case WM_SHOWWINDOW:
      if (wparam == FALSE) KillTimer(hwnd_, kWaitingTimer);
      break;
    case WM_CLOSE:
      Close();  // kept, with its place, for the next opening
      return 0;
    case WM_NCDESTROY: {
      const HWND gone = std::exchange(hwnd_, nullptr);
      SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
      return DefWindowProcW(gone, message, wparam, lparam);
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void DetailsWindow::CreateControls() {
  waiting_ =
      CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0,
                      hwnd_, reinterpret_cast<HMENU>(INT_PTR{kWaitingId}), instance_, nullptr);
  text_ = NewReadOnlyText(hwnd_, kTextId, instance_);
  raw_toggle_ = NewButton(hwnd_, L"Raw fields", kRawToggleId, BS_AUTOCHECKBOX, instance_);
  raw_text_ = NewReadOnlyText(hwnd_, kRawTextId, instance_);
  ShowWindow(raw_text_, SW_HIDE);
  const auto command = [](ReportCommand id) { return static_cast<int>(id); };
  copy_ = NewButton(hwnd_, L"Copy report", command(ReportCommand::kCopy), BS_PUSHBUTTON, instance_);
  save_ =
      NewButton(hwnd_, L"Save report…", command(ReportCommand::kSave), BS_PUSHBUTTON, instance_);
  close_ = NewButton(hwnd_, L"Close", kCloseId, BS_PUSHBUTTON, instance_);
  MakeFonts();
  Layout();
  RefreshWaiting();
}

void DetailsWindow::MakeFonts() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  HFONT ui = nullptr;
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi_)) {
    ui = CreateFontIndirectW(&metrics.lfMessageFont);
  }
  HFONT fixed =
      CreateFontW(-MulDiv(kTextPoints, static_cast<int>(dpi_), 72), 0, 0, 0, FW_NORMAL, FALSE,
                  FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                  CLEARTYPE_QUALITY, FIXED_PITCH | FF_MODERN, L"Consolas");
  for (HWND control : {waiting_, raw_toggle_, copy_, save_, close_}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(ui), FALSE);
  }
  for (HWND control : {text_, raw_text_}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fixed), FALSE);
  }
  if (ui_font_ != nullptr) DeleteObject(ui_font_);
  if (text_font_ != nullptr) DeleteObject(text_font_);
  ui_font_ = ui;
  text_font_ = fixed;
}

// The waiting line on top, the text, the raw fields' toggle and (when open) the raw
// fields beneath, and the buttons at the bottom: Copy and Save on the left, Close on
// the right.
void DetailsWindow::Layout() {
  if (text_ == nullptr) return;
  const auto px = [this](int pixels) { return MulDiv(pixels, static_cast<int>(dpi_), 96); };
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int margin = px(kMargin);
  const int width = std::max(0, static_cast<int>(client.right) - 2 * margin);
  const int line = px(kLineHeight);
  const int button_height = px(kButtonHeight);
  const int button_width = px(kButtonWidth);
  const int buttons_top = static_cast<int>(client.bottom) - margin - button_height;
  const int text_top = margin + line + margin / 2;
  const bool raw_open = IsWindowVisible(raw_text_) != FALSE;
  // Between the evidence's top and the buttons: the texts, and the toggle's row with a
  // half margin either side. The evidence takes all of the texts' room, or three parts
  // to the raw fields' two.
  const int toggle_row = line + 2 * (margin / 2);
  const int room = std::max(0, buttons_top - margin - text_top - toggle_row);
  const int text_height = raw_open ? room * 3 / 5 : room;
  const int toggle_top = text_top + text_height + margin / 2;
  const int raw_top = toggle_top + line + margin / 2;

  MoveWindow(waiting_, margin, margin, width, line, TRUE);
  MoveWindow(text_, margin, text_top, width, text_height, TRUE);
  MoveWindow(raw_toggle_, margin, toggle_top, std::min(width, px(kButtonWidth)), line, TRUE);
  MoveWindow(raw_text_, margin, raw_top, width, room - text_height, TRUE);
  MoveWindow(copy_, margin, buttons_top, button_width, button_height, TRUE);
  MoveWindow(save_, margin + button_width + margin, buttons_top, button_width, button_height, TRUE);
  MoveWindow(close_, margin + width - button_width, buttons_top, button_width, button_height, TRUE);
}

void DetailsWindow::OnCommand(WPARAM wparam) {
  const int id = LOWORD(wparam);
  if (IsReportCommand(wparam)) {
    // The main window copies and saves; a click here is the same as its menu's.
    SendMessageW(owner_, WM_COMMAND, MAKEWPARAM(id, 0), 0);
  } else if (id == kCloseId && HIWORD(wparam) == BN_CLICKED) {
    Close();
  } else if (id == kRawToggleId && HIWORD(wparam) == BN_CLICKED) {
    const bool open = SendMessageW(raw_toggle_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    ShowWindow(raw_text_, open ? SW_SHOW : SW_HIDE);
    RefreshRawFields();
    Layout();
  }
}

void DetailsWindow::Close() {
  KillTimer(hwnd_, kWaitingTimer);
  ShowWindow(hwnd_, SW_HIDE);
  // The main window takes the focus back, as it would from a closed window.
  if (IsWindowEnabled(owner_)) SetActiveWindow(owner_);
}

void DetailsWindow::ShowReport(std::shared_ptr<const CheckReport> report) {
  report_ = std::move(report);
  if (Visible()) ScheduleRefresh();
}

void DetailsWindow::ScheduleRefresh() {
  if (refresh_posted_) return;
  refresh_posted_ = PostMessageW(hwnd_, kRefreshMessage, 0, 0) != FALSE;
  if (!refresh_posted_) Refresh();
}

// Beside the main window, where both can be read: to its right, or else to its left,
// kept on the main window's monitor; later openings keep wherever the user put it.
void DetailsWindow::PlaceBesideOwner() {
  RECT owner{};
  RECT own{};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetWindowRect(owner_, &owner) || !GetWindowRect(hwnd_, &own) ||
      !GetMonitorInfoW(MonitorFromWindow(owner_, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return;
  }
  const RECT& work = monitor.rcWork;
  const LONG width = own.right - own.left;
  const LONG height = own.bottom - own.top;
  const LONG gap = MulDiv(kMargin, static_cast<int>(dpi_), 96);
  LONG left = owner.right + gap;
  if (left + width > work.right) left = owner.left - gap - width;
  if (left < work.left) left = std::max(work.left, work.right - width);
  const LONG top = std::max(work.top, std::min(owner.top, work.bottom - height));
  SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DetailsWindow::Open(std::optional<Row> row) {
  if (hwnd_ == nullptr) return;
  if (!placed_) PlaceBesideOwner();
  placed_ = true;
  ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(hwnd_);
  Refresh();
  if (row) {
    ScrollToRow(*row);
  } else if (GetFocus() != text_ && !IsChild(hwnd_, GetFocus())) {
    SetFocus(text_);
  }
}

void DetailsWindow::Refresh() {
  EnableWindow(copy_, report_ != nullptr);
  EnableWindow(save_, report_ != nullptr);
  if (report_ != shown_report_) {
    const std::wstring next =
        report_ ? EditText(CutLines(RenderReportEvidenceText(*report_), kShownLineBytes))
                : std::wstring();
    ReplaceChanged(text_, shown_text_, next);
    shown_report_ = report_;
  }
  RefreshWaiting();
  RefreshRawFields();
}

void DetailsWindow::RefreshWaiting() {
  const bool waiting = report_ && !report_->finished && !report_->waiting_for.empty();
  const std::string line = WaitingLine(report_.get(), std::chrono::system_clock::now());
  const std::wstring wide = EditText(CutLines(line, kShownLineBytes));
  if (WindowText(waiting_) != wide) SetWindowTextW(waiting_, wide.c_str());
  if (waiting && Visible()) {
    SetTimer(hwnd_, kWaitingTimer, kWaitingTickMs, nullptr);  // restarts it if running
  } else {
    KillTimer(hwnd_, kWaitingTimer);
  }
}

void DetailsWindow::RefreshRawFields() {
  if (IsWindowVisible(raw_text_) == FALSE) return;  // nobody sees it: nothing laid out
  const std::wstring next = EditText(orvelta::RawFieldsText(report_.get(), kShownRawBytes));
  if (WindowText(raw_text_) != next) SetWindowTextW(raw_text_, next.c_str());
}

void DetailsWindow::ScrollToRow(Row row) {
  // A row's line, "IP Format: Passed", is the only one that starts with its name; the
  // first line (the address) is skipped, as an address could look like one.
  const std::wstring line_start = Wide(std::string(RowName(row)) + ": ");
  std::size_t at = shown_text_.find(L"\r\n");
  int line = 1;
  while (at != std::wstring::npos) {
    at += 2;
    const std::size_t end = std::min(shown_text_.find(L"\r\n", at), shown_text_.size());
    if (shown_text_.compare(at, line_start.size(), line_start) == 0) {
      SendMessageW(text_, EM_SETSEL, at, static_cast<LPARAM>(end));
      const auto first = SendMessageW(text_, EM_GETFIRSTVISIBLELINE, 0, 0);
      SendMessageW(text_, EM_LINESCROLL, 0, line - first);
      SetFocus(text_);
      return;
    }
    at = end < shown_text_.size() ? end : std::wstring::npos;
    ++line;
  }
}

bool DetailsWindow::PreTranslate(const MSG& message) {
  if (message.message != WM_KEYDOWN || hwnd_ == nullptr) return false;
  if (message.hwnd != hwnd_ && !IsChild(hwnd_, message.hwnd)) return false;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  if (message.wParam == VK_ESCAPE) {
    Close();
    return true;
  }
  if (message.wParam == 'A' && control && !shift &&
      (message.hwnd == text_ || message.hwnd == raw_text_)) {
    SendMessageW(message.hwnd, EM_SETSEL, 0, -1);
    return true;
  }
  if (message.wParam != VK_TAB || control) return false;
  std::array<HWND, 6> order{text_, raw_toggle_, raw_text_, copy_, save_, close_};
  const HWND focus = GetFocus();
  std::size_t at = 0;
  while (at < order.size() && order[at] != focus) ++at;
  // The next control that can take the focus: shown and enabled.
  for (std::size_t step = 1; step <= order.size(); ++step) {
    const std::size_t next =
        (at == order.size() ? step - 1 : (shift ? at + order.size() * 2 - step : at + step)) %
        order.size();
    if (IsWindowVisible(order[next]) && IsWindowEnabled(order[next])) {
      SetFocus(order[next]);
      return true;
    }
  }
  return true;
}

std::string DetailsWindow::ShownText() const { return PlainText(text_); }

std::string DetailsWindow::WaitingText() const { return PlainText(waiting_); }

std::string DetailsWindow::RawFieldsText() const { return PlainText(raw_text_); }

}  // namespace orvelta::win
