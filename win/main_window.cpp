/*
 * Builds the main window from the layout table: one child control per table entry, placed by
 * converting twips to pixels at the window's DPI, with fonts and brushes made to match. Each
 * control's id is kFirstControlId plus its table index, which is how commands, colour requests and
 * owner drawing find their table entry again. Other threads hand work to the UI thread through
 * Post, as heap tasks that Handle runs and frees. Render applies each RunSnapshot to the ticks,
 * statuses, fields and attempt list and forwards its report to the details window, which is made
 * only when first opened.
 */
#include "win/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "layout/twips.h"
#include "report/report_rendering.h"
#include "win/edit_text.h"
#include "win/report_clipboard.h"
#include "win/resource_ids.h"
#include "win/wide_text.h"

namespace orvelta::win {
namespace {

using layout::Control;
using layout::kControls;
using layout::Kind;

constexpr wchar_t kPictureBoxClass[] = L"OrveltaPictureBox";
// The result fields show at most this much of a text: nobody can see them, and
// laying out a whole 1 MiB page would hold the UI thread.
constexpr std::size_t kShownFieldChars = 4096;
// Width at 96 DPI; CreateTooltips scales it with MulDiv, so at 144 DPI tips wrap at 540 pixels.
constexpr int kTipWidthPixels = 360;

COLORREF Colour(const layout::Rgb& rgb) { return RGB(rgb.red, rgb.green, rgb.blue); }

// A name that is not in the table gives kControls.size(), for which Control returns nullptr.
std::size_t IndexOf(std::string_view name) {
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    if (kControls[i].name == name) return i;
  }
  return kControls.size();
}

// Rows index kStatusRows directly, in the order of the Row values.
std::size_t RowIndex(Row row) { return static_cast<std::size_t>(row); }

// The picture box holds the button inside its sunken border and passes the button's
// notifications and colour requests on to the window.
LRESULT CALLBACK PictureBoxProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Controls created inside the box send their notifications to the box, so forwarding them lets
  // the main window's OnCommand and ControlColour handle them as for any other control.
  switch (message) {
    case WM_COMMAND:
    case WM_CTLCOLORBTN:
      return SendMessageW(GetParent(hwnd), message, wparam, lparam);
    case WM_LBUTTONDOWN:
      // A click gives the box focus, as it is a tab stop.
      SetFocus(hwnd);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

bool RegisterPictureBoxClass(HINSTANCE instance) {
  // The function-local static registers the class once per process, on the first call; its
  // background brush is never freed.
  static const bool registered = [instance] {
    const layout::Control& picture = *layout::Find("Picture1");
    WNDCLASSEXW box{};
    box.cbSize = sizeof box;
    box.lpfnWndProc = &PictureBoxProcedure;
    box.hInstance = instance;
    box.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    box.hbrBackground = CreateSolidBrush(Colour(picture.background));
    box.lpszClassName = kPictureBoxClass;
    return RegisterClassExW(&box) != 0;
  }();
  return registered;
}

}  // namespace

MainWindow::MainWindow(HINSTANCE instance, std::wstring home_url, bool quit_on_close)
    : instance_(instance), home_url_(std::move(home_url)), quit_on_close_(quit_on_close) {
  // Registered once, like the picture box class; common controls are set up first so the tooltip
  // and bar classes exist.
  static const bool window_class = [instance] {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                  ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = &MainWindow::Procedure;
    window.hInstance = instance;
    window.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kAppIconId));
    window.hIconSm = window.hIcon;
    window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window.hbrBackground = CreateSolidBrush(Colour(layout::kWindow.background));
    window.lpszClassName = kWindowClass;
    return RegisterClassExW(&window) != 0;
  }();
  // If registration fails, no window is made, hwnd_ stays null and Created reports false.
  if (!window_class || !RegisterPictureBoxClass(instance)) return;
  badge_ = static_cast<HBITMAP>(
      LoadImageW(instance, MAKEINTRESOURCEW(kBadgeBitmapId), IMAGE_BITMAP, 0, 0, 0));

  // A fixed single border with minimise and close but no maximise, so the result fields
  // beyond the client area can never be brought into view. Sized once the DPI is known.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // The 100×100 size is only a placeholder: OnCreate sets the real frame size. `this` travels as
  // the create parameter, which Procedure picks up on WM_NCCREATE.
  CreateWindowExW(0, kWindowClass, Wide(layout::kWindow.title).c_str(), style, CW_USEDEFAULT,
                  CW_USEDEFAULT, 100, 100, nullptr, nullptr, instance, this);
}

MainWindow::~MainWindow() {
  // Destroying the window first means the controls stop using the fonts and brushes before those
  // are deleted below.
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  for (HFONT font : fonts_) DeleteObject(font);
  for (const auto& [colour, brush] : brushes_) DeleteObject(brush);
  if (badge_ != nullptr) DeleteObject(badge_);
}

void MainWindow::Show(int show_command) {
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
  // Focus starts on the first control in the table's tab order.
  SetFocus(Control(layout::kTabOrder.front()));
}

HWND MainWindow::Control(std::string_view name) const {
  const std::size_t index = IndexOf(name);
  return index < controls_.size() ? controls_[index] : nullptr;
}

// Callable from any thread: post_target_ is read atomically and is null before OnCreate and after
// OnDestroy. The heap task belongs to the message once posted, and is deleted here if posting
// fails.
bool MainWindow::Post(WindowTask task) {
  const HWND target = post_target_.load();
  if (target == nullptr) return false;
  auto* posted = new WindowTask(std::move(task));
  if (!PostMessageW(target, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;
    return false;
  }
  return true;
}

void MainWindow::DrainTasks() {
  // Tasks still queued when the window goes are dropped unrun; their workers stop
  // waiting once the stop request reaches them.
  MSG message;
  // Only this window's task messages are taken; each is deleted without running.
  while (PeekMessageW(&message, hwnd_, kRunTaskMessage, kRunTaskMessage, PM_REMOVE)) {
    delete reinterpret_cast<WindowTask*>(message.lParam);
  }
}

bool MainWindow::PreTranslate(const MSG& message) {
  if (hwnd_ == nullptr) return false;
  const HWND details = details_ ? details_->hwnd() : nullptr;
  const bool in_details =
      details != nullptr && (message.hwnd == details || IsChild(details, message.hwnd));
  // Messages for other windows are left alone.
  if (!in_details && message.hwnd != hwnd_ && !IsChild(hwnd_, message.hwnd)) return false;
  // The shortcuts work from either window; their commands come here.
  MSG translated = message;
  // The accelerator table is translated against the main window, so its commands arrive here even
  // when the key was pressed in the details window.
  if (shortcuts_ != nullptr && TranslateAcceleratorW(hwnd_, shortcuts_, &translated)) return true;
  if (in_details) return details_->PreTranslate(message);
  // Only Tab handling remains for the main window's own controls.
  return MoveFocus(message);
}

bool MainWindow::MoveFocus(const MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  // Ctrl+Tab and every other key go on to normal dispatch.
  if (message.wParam != VK_TAB || control) return false;
  const HWND focus = GetFocus();
  std::size_t at = 0;
  while (at < layout::kTabOrder.size() && Control(layout::kTabOrder[at]) != focus) ++at;
  const std::size_t count = layout::kTabOrder.size();
  // With five controls, Shift+Tab from index 0 gives (0 + 5 − 1) % 5 = 4; focus outside the tab
  // order always goes to index 0.
  const std::size_t next = at == count ? 0 : (shift ? at + count - 1 : at + 1) % count;
  SetFocus(Control(layout::kTabOrder[next]));
  // Arriving on the first control selects all of its text.
  if (next == 0) SendMessageW(Control(layout::kTabOrder[0]), EM_SETSEL, 0, -1);
  return true;
}

void MainWindow::CreateControls() {
  // Both vectors are sized to the table, so control i, its font and its id all share index i.
  controls_.assign(kControls.size(), nullptr);
  fonts_.assign(kControls.size(), nullptr);
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    const layout::Control& c = kControls[i];
    // A control inside Picture1 needs the picture box to exist already, so Picture1 must come
    // before its contents in the table.
    HWND parent = c.container == "Picture1" ? Control("Picture1") : hwnd_;
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (c.visible ? WS_VISIBLE : 0u) |
                  (c.enabled ? 0u : static_cast<DWORD>(WS_DISABLED));
    DWORD extended = 0;
    const wchar_t* window_class = L"STATIC";
    const bool centre = c.horizontal_align == layout::HorizontalAlign::kCentre;
    switch (c.kind) {
      case Kind::kShape:
        style |= SS_OWNERDRAW;
        break;
      case Kind::kLabel:
        style |= SS_NOTIFY | SS_NOPREFIX | (centre ? SS_CENTER : SS_LEFT) |
                 (c.vertical_align == layout::VerticalAlign::kMiddle ? SS_CENTERIMAGE : 0u);
        break;
      case Kind::kTextBox:
        window_class = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL | (centre ? ES_CENTER : ES_LEFT);
        extended = WS_EX_CLIENTEDGE;
        break;
      case Kind::kMultiLineTextBox:
        window_class = L"EDIT";
        style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;
        extended = WS_EX_CLIENTEDGE;
        break;
      case Kind::kFrame:
        window_class = L"BUTTON";
        style |= BS_GROUPBOX;
        break;
      case Kind::kPictureBox:
        window_class = kPictureBoxClass;
        style |= WS_TABSTOP;
        extended = WS_EX_CLIENTEDGE;
        break;
      case Kind::kPushButton:
        window_class = L"BUTTON";
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
      case Kind::kCheckBox:
        window_class = L"BUTTON";
        style |= BS_CHECKBOX;
        break;
      case Kind::kListBox:
        window_class = L"LISTBOX";
        style |= WS_VSCROLL | LBS_NOINTEGRALHEIGHT;
        extended = WS_EX_CLIENTEDGE;
        break;
      case Kind::kImage:
        style |= SS_BITMAP | SS_NOTIFY;
        break;
    }
    const std::wstring caption = c.kind == Kind::kImage ? L"" : Wide(c.caption);
    // Created at zero size; Layout gives each control its place once fonts exist.
    controls_[i] = CreateWindowExW(
        extended, window_class, caption.c_str(), style, 0, 0, 0, 0, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i)), instance_, nullptr);
    // An image control gets its picture as a bitmap handle rather than a caption.
    if (c.kind == Kind::kImage && badge_ != nullptr) {
      SendMessageW(controls_[i], STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(badge_));
    }
  }
  // The address field takes text of any length.
  SendMessageW(Control("TxtIP"), EM_SETLIMITTEXT, 0, 0);
  // Placement comes before the z-order pass, so the controls already have their final places when
  // restacked.
  Layout();
  // A later control lies above an earlier one, where they overlap.
  for (HWND control : controls_) {
    // Each control goes to the top in table order, which leaves the last one in the table on top.
    SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void MainWindow::CreateTooltips() {
  // The tooltip is owned by the main window; each status control is a tool, TTF_SUBCLASS lets the
  // tooltip see its mouse moves, and the text is asked for each time through TTN_GETDISPINFOW.
  tooltips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance_, nullptr);
  if (tooltips_ == nullptr) return;
  SendMessageW(tooltips_, TTM_SETMAXTIPWIDTH, 0,
               MulDiv(kTipWidthPixels, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI));
  for (const layout::StatusRow& row : layout::kStatusRows) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(Control(row.status_name));
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// Positions are in twips; a control inside Frame1 is offset by the frame's own position. Sizing to
// a caption measures it in the control's current font, so fonts must be made before this runs, as
// Layout does.
RECT MainWindow::PixelRect(std::size_t index, HDC measuring) const {
  const layout::Control& c = kControls[index];
  const double dpi = dpi_;
  int left = TwipsToPixels(c.rect.left, dpi);
  int top = TwipsToPixels(c.rect.top, dpi);
  if (c.container == "Frame1") {
    const layout::Control& frame = *layout::Find("Frame1");
    left += TwipsToPixels(frame.rect.left, dpi);
    top += TwipsToPixels(frame.rect.top, dpi);
  }
  int width = TwipsToPixels(c.rect.width, dpi);
  int height = TwipsToPixels(c.rect.height, dpi);
  if (c.sized_to_caption) {
    const std::wstring caption = Wide(c.caption);
    HGDIOBJ previous = SelectObject(measuring, fonts_[index]);
    SIZE size{};
    GetTextExtentPoint32W(measuring, caption.c_str(), static_cast<int>(caption.size()), &size);
    SelectObject(measuring, previous);
    width = size.cx;
    height = size.cy;
  }
  return RECT{left, top, left + width, top + height};
}

void MainWindow::Layout() {
  const double dpi = dpi_;
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    const layout::Font& font = kControls[i].font;
    // A negative height asks for that character height in pixels: 8 points at 96 DPI gives
    // lround(10.67) = 11, so −11.
    HFONT made =
        CreateFontW(-static_cast<int>(std::lround(font.points * dpi / 72.0)), 0, 0, 0,
                    font.bold ? FW_BOLD : FW_NORMAL, FALSE, font.underline, FALSE, DEFAULT_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                    DEFAULT_PITCH | FF_DONTCARE, Wide(font.family).c_str());
    // Each new font replaces the old one, so a DPI change does not leak fonts.
    if (fonts_[i] != nullptr) DeleteObject(fonts_[i]);
    fonts_[i] = made;
  }
  HDC measuring = GetDC(hwnd_);
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    const RECT rect = PixelRect(i, measuring);
    // Fonts are set without a redraw; the one invalidation at the end repaints the window once.
    SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(fonts_[i]), FALSE);
    SetWindowPos(controls_[i], nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ReleaseDC(hwnd_, measuring);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// Brushes are cached by colour and made once each; the destructor deletes them all.
HBRUSH MainWindow::Brush(const layout::Rgb& colour) {
  const COLORREF key = Colour(colour);
  auto found = brushes_.find(key);
  if (found == brushes_.end()) found = brushes_.emplace(key, CreateSolidBrush(key)).first;
  return found->second;
}

LRESULT MainWindow::ControlColour(HDC dc, HWND control, bool field) {
  // Ids outside the table, for controls that did not come from it, get the window's background.
  const int id = GetDlgCtrlID(control) - kFirstControlId;
  if (id < 0 || static_cast<std::size_t>(id) >= kControls.size()) {
    return reinterpret_cast<LRESULT>(Brush(layout::kWindow.background));
  }
  const layout::Control& c = kControls[static_cast<std::size_t>(id)];
  // Check boxes always draw black text, and a dimmed status uses the stale-status colour in place
  // of its own.
  SetTextColor(dc, Colour(c.kind == Kind::kCheckBox ? layout::kBlack
                          : DimmedStatus(c.name)    ? layout::kStaleStatusText
                                                    : c.text));
  SetBkColor(dc, Colour(c.background));
  // A transparent control shows the colour behind it, which the table names.
  if (!field && c.fill == layout::Fill::kTransparent) SetBkMode(dc, TRANSPARENT);
  return reinterpret_cast<LRESULT>(Brush(c.background));
}

void MainWindow::DrawShape(const DRAWITEMSTRUCT& item) {
  const int id = static_cast<int>(item.CtlID) - kFirstControlId;
  if (id < 0 || static_cast<std::size_t>(id) >= kControls.size()) return;
  const layout::Control& c = kControls[static_cast<std::size_t>(id)];
  // The owner-drawn shape is filled with its background, then outlined.
  FillRect(item.hDC, &item.rcItem, Brush(c.background));
  // A one-pixel outline, as the shape's border colour.
  FrameRect(item.hDC, &item.rcItem, Brush(c.border));
}

void MainWindow::OpenHomePage() {
  if (home_url_.empty()) return;
  // The URL is fixed at build time or is the About page beside the program: never
  // text a user or a peer typed.
  ShellExecuteW(hwnd_, L"open", home_url_.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

LRESULT CALLBACK MainWindow::Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  MainWindow* window = nullptr;
  // WM_NCCREATE comes before CreateWindowExW returns; the pointer stored here serves every later
  // message, and earlier ones fall through to DefWindowProcW.
  if (message == WM_NCCREATE) {
    window = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  } else {
    window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->Handle(message, wparam, lparam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case kRunTaskMessage: {
      // The unique_ptr frees the task after it runs, and also frees an empty one.
      std::unique_ptr<WindowTask> task(reinterpret_cast<WindowTask*>(lparam));
      if (task && *task) (*task)(*this);
      return 0;
    }
    case WM_COMMAND:
      OnCommand(wparam);
      return 0;
    case WM_CONTEXTMENU:
      ShowReportMenu(hwnd_, lparam);
      return 0;
    case WM_SETCURSOR:
      // Returning TRUE keeps the hand cursor; otherwise default handling sets the arrow.
      if (OnSetCursor(reinterpret_cast<HWND>(wparam))) return TRUE;
      break;
    case WM_NOTIFY:
      if (OnNotify(*reinterpret_cast<const NMHDR*>(lparam))) return 0;
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return ControlColour(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam), false);
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return ControlColour(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam), true);
    case WM_DRAWITEM:
      DrawShape(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    // The last message: clearing the user data sends anything later to DefWindowProcW, and the
    // null hwnd_ keeps the destructor from destroying the window again.
    case WM_NCDESTROY: {
      const HWND gone = std::exchange(hwnd_, nullptr);
      SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
      controls_.clear();
      return DefWindowProcW(gone, message, wparam, lparam);
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

// The client size comes from the table in twips; AdjustWindowRectExForDpi adds the caption and
// border for the current DPI.
SIZE MainWindow::FrameSize() const {
  RECT frame{0, 0, TwipsToPixels(layout::kWindow.client_width, dpi_),
             TwipsToPixels(layout::kWindow.client_height, dpi_)};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi_);
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

void MainWindow::OnCreate() {
  // GetDpiForWindow returns 0 on failure; 96 DPI is used then.
  dpi_ = GetDpiForWindow(hwnd_);
  if (dpi_ == 0) dpi_ = USER_DEFAULT_SCREEN_DPI;
  const SIZE frame = FrameSize();
  SetWindowPos(hwnd_, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CreateControls();
  CreateTooltips();
  shortcuts_ = NewReportShortcuts();
  // Set last, so Post only succeeds once the controls and shortcuts exist.
  post_target_ = hwnd_;
}

void MainWindow::OnDpiChanged(UINT dpi, const RECT& suggested) {
  dpi_ = dpi;
  const SIZE frame = FrameSize();
  // Takes the position the system suggests but the size worked out from the table, so the client
  // area keeps its proportions at the new DPI.
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, frame.cx, frame.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
}

void MainWindow::OnCommand(WPARAM wparam) {
  // Report commands come from the accelerators or the report menu rather than from table controls.
  if (IsReportCommand(wparam)) {
    RunReportCommand(static_cast<ReportCommand>(LOWORD(wparam)));
    return;
  }
  // Buttons' BN_CLICKED and labels' STN_CLICKED are both 0.
  if (HIWORD(wparam) != BN_CLICKED) return;
  const int id = LOWORD(wparam) - kFirstControlId;
  if (id < 0 || static_cast<std::size_t>(id) >= kControls.size()) return;
  const std::string_view name = kControls[static_cast<std::size_t>(id)].name;
  // Command1 starts a run through the handler the runner installed; without one, the click does
  // nothing.
  if (name == "Command1") {
    if (on_begin_) on_begin_();
  } else if (name == "Image1") {
    OpenHomePage();
  }
  // A click on a status label opens the details window at that row.
  for (std::size_t row = 0; row < layout::kStatusRows.size(); ++row) {
    if (name == layout::kStatusRows[row].status_name) OpenDetails(static_cast<Row>(row));
  }
}

void MainWindow::RunReportCommand(ReportCommand command) {
  switch (command) {
    case ReportCommand::kDetails:
      OpenDetails();
      break;
    case ReportCommand::kCopy:
      CopyReport();
      break;
    case ReportCommand::kSave:
      SaveReport();
      break;
  }
}

bool MainWindow::OnSetCursor(HWND under) {
  // What a click opens is pointed at with the hand: the picture, and each status.
  bool opens = under != nullptr && under == Control("Image1");
  for (const layout::StatusRow& row : layout::kStatusRows) {
    opens = opens || (under != nullptr && under == Control(row.status_name));
  }
  if (!opens) return false;
  SetCursor(LoadCursorW(nullptr, IDC_HAND));
  return true;
}

bool MainWindow::OnNotify(const NMHDR& header) {
  // Returns false only for other notifications, which then get default handling.
  if (header.code != TTN_GETDISPINFOW) return false;
  auto& info = *reinterpret_cast<NMTTDISPINFOW*>(const_cast<NMHDR*>(&header));
  for (std::size_t row = 0; row < layout::kStatusRows.size(); ++row) {
    if (reinterpret_cast<HWND>(info.hdr.idFrom) == Control(layout::kStatusRows[row].status_name)) {
      // The text is kept in a member so the pointer handed to the tooltip stays valid after this
      // returns.
      tip_text_ = Wide(RowTip(static_cast<Row>(row)));
      info.lpszText = tip_text_.data();
    }
  }
  return true;
}

void MainWindow::OnClose() {
  // The closing handler runs while the window and its controls still exist.
  if (on_closing_) on_closing_();
  DestroyWindow(hwnd_);  // and with it the details window it owns
}

void MainWindow::OnDestroy() {
  // Cleared before draining, so no new task can arrive while the queue is emptied; Post returns
  // false from here on.
  post_target_ = nullptr;
  DrainTasks();
  if (shortcuts_ != nullptr) DestroyAcceleratorTable(std::exchange(shortcuts_, nullptr));
  // The quit code 0 becomes the exit status that wWinMain reads from the last message.
  if (quit_on_close_) PostQuitMessage(0);
}

std::string MainWindow::AddressText() const {
  const HWND field = Control("TxtIP");
  const int length = GetWindowTextLengthW(field);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), length + 1)));
  return Utf8(text);
}

const RunSnapshot& MainWindow::Shown() const {
  // A default snapshot stands in before the first Render, so Shown always returns a valid
  // reference.
  static const RunSnapshot before_any_run;
  return shown_ ? *shown_ : before_any_run;
}

bool MainWindow::DimmedStatus(std::string_view control_name) const {
  for (Row row : kAllRows) {
    if (layout::kStatusRows[RowIndex(row)].status_name == control_name) {
      // Only status controls can be dimmed; any other name gives false.
      return Shown().Of(row).dimmed;
    }
  }
  return false;
}

void MainWindow::Render(std::shared_ptr<const RunSnapshot> snapshot) {
  // The previous snapshot is kept only to see which statuses changed their dimming.
  const std::shared_ptr<const RunSnapshot> before = std::exchange(shown_, std::move(snapshot));
  const RunSnapshot& shown = *shown_;
  for (Row row : kAllRows) {
    const RowView& view = shown.Of(row);
    const layout::StatusRow& names = layout::kStatusRows[RowIndex(row)];
    const HWND tick = Control(names.tick_name);
    const WPARAM check = view.ticked ? BST_CHECKED : BST_UNCHECKED;
    // Controls are touched only when their state differs, which avoids needless repaints on every
    // snapshot.
    if (SendMessageW(tick, BM_GETCHECK, 0, 0) != static_cast<LRESULT>(check)) {
      SendMessageW(tick, BM_SETCHECK, check, 0);
    }
    const HWND status = Control(names.status_name);
    const std::wstring text = Wide(view.status);
    // On the first Render there is nothing to compare with, so dimming counts as changed.
    const bool dimming_changed = !before || before->Of(row).dimmed != view.dimmed;
    if (WindowText(status) != text) {
      SetWindowTextW(status, text.c_str());
    } else if (dimming_changed) {
      InvalidateRect(status, nullptr, TRUE);  // drawn anew in its new colour
    }
  }
  RenderFields(shown);
  // The details window gets the report only once it has been opened.
  if (details_) details_->ShowReport(shown.report);
}

void MainWindow::SetFieldText(std::string_view name, const std::string& text) {
  // Text is compared before it is set, so an unchanged field is not laid out again.
  std::wstring shown = Wide(text.substr(0, kShownFieldChars));
  if (WindowText(Control(name)) != shown) SetWindowTextW(Control(name), shown.c_str());
}

void MainWindow::RenderFields(const RunSnapshot& snapshot) {
  SetFieldText("Text1", snapshot.host_name);
  SetFieldText("Text5", snapshot.ping_page);
  SetFieldText("Text4", snapshot.whois_page);
  SetFieldText("Text3", snapshot.trace_log);
  // The attempt log only grows during a trace, and is emptied as one starts.
  const HWND list = Control("List1");
  auto count = static_cast<std::size_t>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  // The list is cleared only when it holds more entries than the snapshot, i.e. a new trace began;
  // with 3 shown and 5 in the snapshot, only entries 3 and 4 are added.
  if (count > snapshot.attempts.size()) {
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    count = 0;
  }
  for (std::size_t i = count; i < snapshot.attempts.size(); ++i) {
    SendMessageW(list, LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(Wide(snapshot.attempts[i]).c_str()));
  }
}

void MainWindow::ShowNotice(const Notice& notice, std::function<void()> on_closed) {
  ShowNoticeOver(notice, hwnd_);
  // MessageBoxW is modal, so on_closed runs only after the notice is dismissed.
  if (on_closed) on_closed();
}

void MainWindow::ShowNoticeOver(const Notice& notice, HWND owner) {
  const UINT icon = notice.icon == NoticeIcon::kExclamation ? MB_ICONEXCLAMATION : 0u;
  MessageBoxW(owner, Wide(notice.text).c_str(), Wide(notice.title).c_str(), MB_OK | icon);
}

std::string MainWindow::RowTip(Row row) const { return Shown().Of(row).summary; }

// Before any run: a report of the rows as they stand, none of them reached.
std::shared_ptr<const CheckReport> MainWindow::CurrentReport() const {
  // Once a run has produced a report, that report is used as it is.
  if (Shown().report) return Shown().report;
  auto standing = std::make_shared<CheckReport>();
  standing->address = AddressText();
  standing->started = std::chrono::system_clock::now();
  for (Row row : kAllRows) standing->Of(row).status = Shown().Of(row).status;
  return standing;
}

std::string MainWindow::ReportText() const { return RenderReportText(*CurrentReport()); }

bool MainWindow::SaveReport() {
  // The report as it is now: the run may go on while the user chooses.
  const std::shared_ptr<const CheckReport> report = CurrentReport();
  // The dialogs are owned by the details window while it is on view, so they open over it.
  const HWND owner = details_ && details_->Visible() ? details_->hwnd() : hwnd_;
  const std::optional<std::wstring> path = choose_path_ ? choose_path_(owner) : std::nullopt;
  // A cancelled choice or an empty path returns false with no notice.
  if (!path || path->empty()) return false;
  const std::string failure = SaveReportFile(*report, *path);
  if (failure.empty()) return true;
  ShowNoticeOver({"The report could not be saved to " + Utf8(*path) + ":\n" + failure, kAppTitle,
                  NoticeIcon::kExclamation},
                 owner);
  return false;
}

void MainWindow::OpenDetails(std::optional<Row> row) {
  if (hwnd_ == nullptr) return;
  // Made on first use and owned here; it is destroyed along with the main window.
  if (!details_) details_ = std::make_unique<DetailsWindow>(instance_, hwnd_);
  // The newest report is handed over before Open, so the window opens up to date.
  details_->ShowReport(Shown().report);
  details_->Open(row);
}

bool MainWindow::CopyReport() { return CopyReportToClipboard(hwnd_, *CurrentReport()); }

}  // namespace orvelta::win
