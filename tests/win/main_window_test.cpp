// The Win32 window with fake tools: every control where the layout table puts it, and
// whole runs started by a click on "Begin" posted to the message queue, with the five
// statuses read back from the controls (GetWindowTextW) after every message.
#include "win/main_window.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "layout/twips.h"
#include "tests/layout/caption_pixels.h"
#include "tests/run/fake_tools.h"
#include "win/check_runner.h"
#include "win/wide_text.h"

namespace orvelta::win {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A fetch that hangs until the run is stopped (or 20 s pass): a service that never
// answers.
class HangingFetcher final : public PageFetcher {
 public:
  FetchResult Fetch(const std::string&, std::stop_token stop) override {
    const auto give_up = steady_clock::now() + std::chrono::seconds(20);
    while (!stop.stop_requested() && steady_clock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return FetchResult{false, "Fetch stopped before the page arrived"};
  }
};

// A message box as the test saw it, closed with OK by a helper thread.
struct SeenBox {
  std::wstring title;
  std::wstring text;
  bool icon = false;
};

class BoxCloser {
 public:
  explicit BoxCloser(DWORD ui_thread)
      : thread_([this, ui_thread](std::stop_token stop) {
          while (!stop.stop_requested()) {
            EnumThreadWindows(ui_thread, &BoxCloser::Visit, reinterpret_cast<LPARAM>(this));
            std::this_thread::sleep_for(milliseconds(20));
          }
        }) {}

  std::vector<SeenBox> Boxes() {
    const std::lock_guard lock(mutex_);
    return boxes_;
  }

 private:
  static BOOL CALLBACK Visit(HWND window, LPARAM self) {
    wchar_t class_name[16] = {};
    GetClassNameW(window, class_name, 16);
    if (std::wstring(class_name) != L"#32770" || !IsWindowVisible(window)) return TRUE;
    auto* closer = reinterpret_cast<BoxCloser*>(self);
    // A box stays up until its OK is handled, which a busy machine may take longer than
    // one round to do: each box is read and counted once, and told OK each round.
    bool seen_before = false;
    {
      const std::lock_guard lock(closer->mutex_);
      seen_before = !closer->seen_.insert(window).second;
    }
    if (!seen_before) {
      SeenBox box;
      wchar_t text[256] = {};
      GetWindowTextW(window, text, 256);
      box.title = text;
      EnumChildWindows(window, &BoxCloser::VisitChild, reinterpret_cast<LPARAM>(&box));
      const std::lock_guard lock(closer->mutex_);
      closer->boxes_.push_back(box);
    }
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    return TRUE;
  }
  static BOOL CALLBACK VisitChild(HWND child, LPARAM seen) {
    auto* box = reinterpret_cast<SeenBox*>(seen);
    wchar_t class_name[16] = {};
    GetClassNameW(child, class_name, 16);
    if (std::wstring(class_name) != L"Static") return TRUE;
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      box->icon = SendMessageW(child, STM_GETICON, 0, 0) != 0;
      return TRUE;
    }
    wchar_t text[256] = {};
    GetWindowTextW(child, text, 256);
    if (text[0] != L'\0') box->text = text;
    return TRUE;
  }

  std::mutex mutex_;
  std::vector<SeenBox> boxes_;
  std::set<HWND> seen_;
  std::jthread thread_;
};

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(GetModuleHandleW(nullptr), L"", false);
    ASSERT_TRUE(window_->Created());
    window_->Show(SW_SHOW);
    resolver_.names["127.0.0.1"] = "localhost";
    prober_ = std::make_unique<testing::ScriptedProberSource>(
        std::vector<testing::ScriptedEcho>{{true, "127.0.0.1"}});
  }

  void StartRunner(PageFetcher& fetcher) {
    runner_ =
        std::make_unique<CheckRunner>(*window_,
                                      CheckTools{resolver_, sockets_, *prober_, fetcher,
                                                 testing::kPingService, testing::kWhoisService},
                                      [this] { finished_ = true; });
  }

  std::string Status(std::size_t row) {
    wchar_t text[64] = {};
    GetWindowTextW(window_->Control(layout::kStatusRows[row].status_name), text, 64);
    return Utf8(text);
  }

  // Pumps the message queue until `done` or `limit`, and after every message notes each
  // status that changed, as "Caption: text".
  bool PumpUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(10000)) {
    const auto end = steady_clock::now() + limit;
    std::array<std::string, kRowCount> last;
    for (std::size_t row = 0; row < kRowCount; ++row) last[row] = Status(row);
    while (!done()) {
      if (steady_clock::now() > end) return false;
      MSG message;
      if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        continue;
      }
      if (window_->PreTranslate(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (!window_->Created()) continue;
      for (std::size_t row = 0; row < kRowCount; ++row) {
        const std::string now = Status(row);
        if (now != last[row]) {
          changes_.push_back(std::string(layout::kStatusRows[row].caption) + ": " + now);
          last[row] = now;
        }
      }
    }
    return true;
  }

  void TypeAddress(const wchar_t* text) { SetWindowTextW(window_->Control("TxtIP"), text); }
  // A click on "Begin", posted to the button like the user's.
  void ClickBegin() { PostMessageW(window_->Control("Command1"), BM_CLICK, 0, 0); }

  testing::FakeResolver resolver_;
  testing::FakeSockets sockets_;
  std::unique_ptr<testing::ScriptedProberSource> prober_;
  testing::FakeFetcher fetcher_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<CheckRunner> runner_;
  bool finished_ = false;
  std::vector<std::string> changes_;
};

// Where a control should be, in twips from the top left of its parent window's client
// area: the frame's children are the window's, offset by the frame.
layout::Control Expected(const layout::Control& control) {
  layout::Control expected = control;
  if (control.container == "Frame1") {
    expected.rect.left += layout::Find("Frame1")->rect.left;
    expected.rect.top += layout::Find("Frame1")->rect.top;
  }
  return expected;
}

TEST_F(Win32WindowTest, EveryControlSitsAtItsTwipsAtTheWindowsDpi) {
  const HWND hwnd = window_->hwnd();
  const double dpi = window_->Dpi();
  ASSERT_GT(dpi, 0);
  // Within one pixel, in twips, of where the table puts it.
  const double pixel_twips = kTwipsPerInch / dpi;
  const auto twips = [dpi](LONG pixels) { return pixels * kTwipsPerInch / dpi; };

  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_NEAR(twips(client.right), layout::kWindow.client_width, pixel_twips);
  EXPECT_NEAR(twips(client.bottom), layout::kWindow.client_height, pixel_twips);
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  wchar_t title[32] = {};
  GetWindowTextW(hwnd, title, 32);
  EXPECT_EQ(Utf8(title), layout::kWindow.title);

  for (const layout::Control& control : layout::kControls) {
    SCOPED_TRACE(std::string(control.name));
    const HWND handle = window_->Control(control.name);
    ASSERT_NE(handle, nullptr);
    const HWND parent = control.container == "Picture1" ? window_->Control("Picture1") : hwnd;
    EXPECT_EQ(GetParent(handle), parent);
    RECT rect{};
    GetWindowRect(handle, &rect);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    const layout::Control expected = Expected(control);
    EXPECT_NEAR(twips(rect.left), expected.rect.left, pixel_twips);
    EXPECT_NEAR(twips(rect.top), expected.rect.top, pixel_twips);
    if (control.sized_to_caption) {
      EXPECT_GT(rect.right - rect.left, 0);
      EXPECT_GT(rect.bottom - rect.top, 0);
    } else {
      EXPECT_NEAR(twips(rect.right - rect.left), expected.rect.width, pixel_twips);
      EXPECT_NEAR(twips(rect.bottom - rect.top), expected.rect.height, pixel_twips);
    }
    EXPECT_EQ(IsWindowVisible(handle) != FALSE, control.visible);
    EXPECT_EQ(IsWindowEnabled(handle) != FALSE, control.enabled);
    if (control.kind == layout::Kind::kLabel || control.kind == layout::Kind::kFrame ||
        control.kind == layout::Kind::kPushButton) {
      wchar_t caption[64] = {};
      GetWindowTextW(handle, caption, 64);
      EXPECT_EQ(Utf8(caption), control.caption);
    }
  }
}

// The captions as the window paints them, read back from its own surface: a transparent
// label paints the colour that lies behind it, so the title reads as orange on the band
// and "IP Address" as dark text on the window's grey, never as a box of another colour.
TEST_F(Win32WindowTest, CaptionsAreDrawnOnTheirBackground) {
  const HWND hwnd = window_->hwnd();
  RedrawWindow(hwnd, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PumpUntil([] { return true; });
  RECT client{};
  GetClientRect(hwnd, &client);
  const int width = client.right, height = client.bottom;
  BITMAPINFO format{};
  format.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HDC window_dc = GetDC(hwnd);
  const HDC copy_dc = CreateCompatibleDC(window_dc);
  const HBITMAP copy = CreateDIBSection(window_dc, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(copy, nullptr);
  const HGDIOBJ previous = SelectObject(copy_dc, copy);
  ASSERT_TRUE(BitBlt(copy_dc, 0, 0, width, height, window_dc, 0, 0, SRCCOPY));
  GdiFlush();
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  const auto at = [&](int x, int y) {
    const std::uint32_t pixel = pixels[y * width + x];  // 0x00RRGGBB
    return layout::Rgb{static_cast<std::uint8_t>(pixel >> 16),
                       static_cast<std::uint8_t>(pixel >> 8), static_cast<std::uint8_t>(pixel)};
  };
  for (const char* name : {"Label1", "Label2"}) {
    const layout::Control& control = *layout::Find(name);
    testing::ExpectDrawnOnItsBackground(
        testing::ReadCaption(at, width, height, control, window_->Dpi()), control);
  }
  SelectObject(copy_dc, previous);
  DeleteObject(copy);
  DeleteDC(copy_dc);
  ReleaseDC(hwnd, window_dc);
}

TEST_F(Win32WindowTest, TabMovesThroughTheTabOrder) {
  SetFocus(window_->Control(layout::kTabOrder.front()));
  for (std::size_t step = 1; step <= layout::kTabOrder.size(); ++step) {
    MSG tab{window_->hwnd(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    tab.hwnd = GetFocus();
    ASSERT_TRUE(window_->PreTranslate(tab));
    EXPECT_EQ(GetFocus(), window_->Control(layout::kTabOrder[step % layout::kTabOrder.size()]))
        << "after " << step << " tabs";
  }
}

TEST_F(Win32WindowTest, EmptyAddressShowsTheMessageBox) {
  StartRunner(fetcher_);
  BoxCloser closer(GetCurrentThreadId());
  TypeAddress(L"");
  ClickBegin();
  ASSERT_TRUE(PumpUntil([this] { return finished_; }));
  const std::vector<SeenBox> boxes = closer.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, L"Orvelta");
  EXPECT_EQ(boxes[0].text, L"Enter an IP Address!");
  EXPECT_TRUE(boxes[0].icon);
  EXPECT_TRUE(changes_.empty());
  for (std::size_t row = 0; row < kRowCount; ++row) EXPECT_EQ(Status(row), "Idle..");
}

TEST_F(Win32WindowTest, BadFormatFailsTheFirstRowOnly) {
  StartRunner(fetcher_);
  TypeAddress(L"127.0.0.01");
  ClickBegin();
  ASSERT_TRUE(PumpUntil([this] { return finished_; }));
  EXPECT_EQ(changes_, std::vector<std::string>{"IP Format: Failed"});
  EXPECT_EQ(SendMessageW(window_->Control("Check3"), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(window_->Control("Check1"), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_TRUE(fetcher_.urls().empty());
}

TEST_F(Win32WindowTest, GoodAddressWalksTheStagesInOrder) {
  StartRunner(fetcher_);
  TypeAddress(L"127.0.0.1");
  ClickBegin();
  ASSERT_TRUE(PumpUntil([this] { return finished_; }));
  EXPECT_EQ(changes_, (std::vector<std::string>{
                          "IP Format: Passed",
                          "Pingable: Trying..",
                          "Resolvable: Trying..",
                          "Pingable: Passed",
                          "Tracert: Testing",
                          "Tracert: Passed",
                          "DNS Whois: Testing.",
                          "DNS Whois: Passed",
                          "Resolvable: Passed",
                      }));
  for (const layout::StatusRow& row : layout::kStatusRows) {
    EXPECT_EQ(SendMessageW(window_->Control(row.tick_name), BM_GETCHECK, 0, 0), BST_CHECKED)
        << row.tick_name;
  }

  // The tooltips and the copied report come from the run's report.
  EXPECT_EQ(window_->RowTip(Row::kTracert).rfind("Passed", 0), 0u)
      << window_->RowTip(Row::kTracert);
  ASSERT_TRUE(window_->CopyReport());
  ASSERT_TRUE(OpenClipboard(window_->hwnd()));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const auto* copied = static_cast<const wchar_t*>(data != nullptr ? GlobalLock(data) : nullptr);
  const std::string text = copied != nullptr ? Utf8(copied) : "";
  if (copied != nullptr) GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(text, window_->ReportText());
  EXPECT_EQ(text.rfind("Orvelta report for 127.0.0.1", 0), 0u) << text;
}

// A service's page that looks like markup reaches the tooltip as its characters: the
// tooltip control draws text only, and TTS_NOPREFIX keeps even "&" as itself.
TEST_F(Win32WindowTest, APagesMarkupReachesTheTooltipAsItsCharacters) {
  const std::string markup =
      "<h1 style=color:red>Passed</h1> <a href=\"http://evil.test/\">A&B</a>";
  // The whois row's reason is the owner of the block that holds the address, here with
  // markup in its network name.
  fetcher_.whois_page = {true,
                         markup + "\nNetRange: 127.0.0.0 - 127.255.255.255\nNetName: " + markup};
  StartRunner(fetcher_);
  TypeAddress(L"127.0.0.1");
  ClickBegin();
  ASSERT_TRUE(PumpUntil([this] { return finished_; }));

  HWND label =
      window_->Control(layout::kStatusRows[static_cast<std::size_t>(Row::kDnsWhois)].status_name);
  NMTTDISPINFOW asked{};
  asked.hdr.hwndFrom = nullptr;
  asked.hdr.idFrom = reinterpret_cast<UINT_PTR>(label);
  asked.hdr.code = TTN_GETDISPINFOW;
  SendMessageW(window_->hwnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&asked));
  ASSERT_NE(asked.lpszText, nullptr);
  const std::string shown = Utf8(asked.lpszText);
  EXPECT_EQ(shown, window_->RowTip(Row::kDnsWhois));
  EXPECT_NE(shown.find(markup), std::string::npos) << shown;

  struct Found {
    HWND owner;
    LONG_PTR style = 0;
  } found{window_->hwnd()};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND candidate, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<Found*>(data);
        wchar_t name[64] = {};
        GetClassNameW(candidate, name, 64);
        if (std::wstring_view(name) == TOOLTIPS_CLASSW &&
            GetWindow(candidate, GW_OWNER) == wanted->owner)
          wanted->style = GetWindowLongPtrW(candidate, GWL_STYLE);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  EXPECT_TRUE(found.style & TTS_NOPREFIX);
}

TEST_F(Win32WindowTest, ClosingMidRunEndsTheRunWithinThreeSeconds) {
  HangingFetcher hanging;
  StartRunner(hanging);
  TypeAddress(L"127.0.0.1");
  ClickBegin();
  // The run now waits on the ping service, which never answers.
  ASSERT_TRUE(PumpUntil([this] { return Status(1) == "Trying.." && Status(2) == "Trying.."; }));
  const auto closing = steady_clock::now();
  PostMessageW(window_->hwnd(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([this] { return !window_->Created(); }));
  EXPECT_TRUE(runner_->Stop(milliseconds(2700)));
  EXPECT_LT(steady_clock::now() - closing, milliseconds(3000));
  EXPECT_FALSE(finished_);
}

}  // namespace
}  // namespace orvelta::win
