// The report's commands in the Win32 window, with fake tools: the details window
// following a run live, Save report to each rendering, and the menu and shortcuts that
// reach them. Keys go through the window's PreTranslate, as its message loop sends
// them; commands are posted or sent as WM_COMMAND, as the menu and the labels send them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "report/report_rendering.h"
#include "report/whois_owner_evidence.h"
#include "tests/run/fake_tools.h"
#include "win/check_runner.h"
#include "win/main_window.h"
#include "win/report_clipboard.h"
#include "win/wide_text.h"

namespace orvelta::win {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char kActing[] = "\x1b[31m\xe2\x80\xae";  // ESC [31m, U+202E

// The text as the details window shows it: what would act dropped, the rest unchanged.
std::string Shown(std::string text) {
  for (const std::string acting : {"\x1b", "\xe2\x80\xae"}) {
    for (std::size_t at; (at = text.find(acting)) != std::string::npos;)
      text.erase(at, acting.size());
  }
  return text;
}

// Answers the ping service at once and the whois service only once released (or the run
// stops): a run that waits where the test wants to look at it.
class GatedFetcher final : public PageFetcher {
 public:
  std::atomic<bool> released{false};

  FetchResult Fetch(const std::string& url, std::stop_token stop) override {
    if (url.rfind(testing::kWhoisService, 0) != 0) return {true, "Pinging: Reply from target"};
    const auto give_up = steady_clock::now() + std::chrono::seconds(20);
    while (!released && !stop.stop_requested() && steady_clock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    // A peer's page may hold what would act on the text: an escape, a bidi override.
    return {true,
            std::string("NetRange: 127.0.0.0 - 127.255.255.255\nOrgName: ") + kActing + "Loopback"};
  }
};

std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class ReportCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(GetModuleHandleW(nullptr), L"", false);
    ASSERT_TRUE(window_->Created());
    window_->Show(SW_SHOW);
    resolver_.names["127.0.0.1"] = "localhost";
    runner_ =
        std::make_unique<CheckRunner>(*window_,
                                      CheckTools{resolver_, sockets_, prober_, fetcher_,
                                                 testing::kPingService, testing::kWhoisService},
                                      [this] { finished_ = true; });
    folder_ = std::filesystem::temp_directory_path() /
              ("orvelta-report-test-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
  }

  void TearDown() override {
    fetcher_.released = true;
    runner_.reset();
    window_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Pumps the message queue, through PreTranslate as the program's loop does, until
  // `done` or 10 s.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = steady_clock::now() + std::chrono::seconds(10);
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
    }
    return true;
  }

  void RunTo127() {
    SetWindowTextW(window_->Control("TxtIP"), L"127.0.0.1");
    fetcher_.released = true;
    PostMessageW(window_->Control("Command1"), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([this] { return finished_; }));
  }

  // A key pressed in `to` with the modifiers held, as the message loop hands it over.
  bool PressKey(HWND to, UINT key, bool control = false, bool shift = false) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    BYTE held[256];
    std::copy(std::begin(keys), std::end(keys), std::begin(held));
    held[VK_CONTROL] = control ? 0x80 : 0;
    held[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(held);
    const MSG message{to, WM_KEYDOWN, key, 1, 0, {}};
    const bool handled = window_->PreTranslate(message);
    SetKeyboardState(keys);
    return handled;
  }

  bool DetailsOpen() const { return window_->Details() && window_->Details()->Visible(); }

  testing::FakeResolver resolver_;
  testing::FakeSockets sockets_;
  testing::ScriptedProberSource prober_{std::vector<testing::ScriptedEcho>{{true, "127.0.0.1"}}};
  GatedFetcher fetcher_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<CheckRunner> runner_;
  bool finished_ = false;
  std::filesystem::path folder_;
};

TEST_F(ReportCommandsTest, DetailsWindowFollowsTheRunLive) {
  ASSERT_TRUE(PressKey(window_->hwnd(), VK_F2));
  ASSERT_TRUE(DetailsOpen());
  DetailsWindow& details = *window_->Details();
  EXPECT_EQ(details.WaitingText(), "No check has run yet.");
  EXPECT_EQ(details.ShownText(), "");

  // Opened before Begin, as a person would: the trace's hops and the wait on the whois
  // service show while the run is still going.
  SetWindowTextW(window_->Control("TxtIP"), L"127.0.0.1");
  PostMessageW(window_->Control("Command1"), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] {
    return details.WaitingText().rfind("Waiting for the ", 0) == 0 &&
           details.ShownText().find("DNS Whois: Testing.") != std::string::npos;
  })) << details.WaitingText()
      << "\n"
      << details.ShownText();
  const std::string running = details.ShownText();
  EXPECT_NE(running.find("Tracert: Passed"), std::string::npos) << running;
  EXPECT_NE(running.find("127.0.0.1"), std::string::npos) << running;  // a hop's host
  EXPECT_EQ(running.find("Finished at"), std::string::npos) << running;

  fetcher_.released = true;
  ASSERT_TRUE(PumpUntil([&] { return finished_ && details.WaitingText() != "Running"; }));
  ASSERT_TRUE(PumpUntil([&] {
    return details.ShownText().find("DNS Whois: Passed") != std::string::npos;
  })) << details.ShownText();
  // Changed span by span, the text ends up exactly the evidence of the finished report.
  ASSERT_NE(window_->Report(), nullptr);
  // What a peer sent is shown as plain characters: nothing in it acts.
  const std::string evidence = RenderReportEvidenceText(*window_->Report());
  ASSERT_NE(evidence.find(kActing), std::string::npos);
  EXPECT_EQ(details.ShownText(), Shown(evidence));
  EXPECT_EQ(details.WaitingText().rfind("Finished at ", 0), 0u) << details.WaitingText();

  // Who holds the address: its line in the DNS Whois tooltip, its fields at the top of
  // the whois evidence.
  const std::optional<WhoisOwner> owner = WhoisOwnerOf(*window_->Report());
  ASSERT_TRUE(owner.has_value());
  const std::string owner_line = OwnerLine(*owner);
  EXPECT_EQ(owner_line.rfind("127.0.0.0/8 ", 0), 0u) << owner_line;
  EXPECT_NE(owner_line.find("Loopback"), std::string::npos) << owner_line;
  EXPECT_EQ(window_->RowTip(Row::kDnsWhois), "Passed: " + owner_line);
  EXPECT_NE(details.ShownText().find(
                "    Owner:\n      Block: 127.0.0.0 - 127.255.255.255 (127.0.0.0/8)\n"),
            std::string::npos)
      << details.ShownText();

  // A click on a status opens the details at that row: its line is selected.
  const HWND status =
      window_->Control(layout::kStatusRows[static_cast<std::size_t>(Row::kTracert)].status_name);
  SendMessageW(window_->hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(status), STN_CLICKED),
               reinterpret_cast<LPARAM>(status));
  const HWND text = FindWindowExW(details.hwnd(), nullptr, L"Edit", nullptr);
  DWORD from = 0;
  DWORD to = 0;
  SendMessageW(text, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  std::wstring whole(static_cast<std::size_t>(GetWindowTextLengthW(text)) + 1, L'\0');
  GetWindowTextW(text, whole.data(), static_cast<int>(whole.size()));
  EXPECT_EQ(Utf8(whole.substr(from, to - from)).rfind("Tracert: Passed", 0), 0u)
      << Utf8(whole.substr(from, to - from));

  // Escape closes it; it keeps its report for the next opening.
  ASSERT_TRUE(PressKey(text, VK_ESCAPE));
  EXPECT_FALSE(DetailsOpen());
}

TEST_F(ReportCommandsTest, SaveWritesTheRenderingTheNameChooses) {
  RunTo127();
  const std::shared_ptr<const CheckReport> report = window_->Report();
  ASSERT_NE(report, nullptr);
  const struct {
    const char* name;
    bool json;
  } cases[] = {{"report.json", true},
               {"SHOUTED.JSON", true},
               {"report.txt", false},
               {"report", false},
               {"report.json.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = folder_ / c.name;
    window_->SetReportPathChooser([&](HWND) { return path.wstring(); });
    ASSERT_TRUE(PressKey(window_->hwnd(), 'S', /*control=*/true));
    EXPECT_EQ(FileText(path),
              c.json ? RenderReportJson(*report) + "\n" : RenderReportText(*report));
  }
  // The saved reports hold who holds the address, as the window shows it.
  const std::optional<WhoisOwner> owner = WhoisOwnerOf(*report);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(nlohmann::json::parse(
                FileText(folder_ / "report.json"))["evidence"]["dns_whois"]["owner"]["summary"],
            OwnerLine(*owner));
  EXPECT_NE(FileText(folder_ / "report.txt").find("    Owner:\n"), std::string::npos);

  // Nothing but the reports is left in the folder: no partial file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}),
            static_cast<std::ptrdiff_t>(std::size(cases)));

  // A failed save says why and leaves what was there, without a partial file beside it.
  const std::filesystem::path missing = folder_ / "missing" / "report.json";
  EXPECT_NE(SaveReportFile(*report, missing.wstring()), "");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
  const std::filesystem::path taken = folder_ / "taken.txt";
  std::filesystem::create_directory(taken);
  EXPECT_NE(SaveReportFile(*report, taken.wstring()), "");
  EXPECT_TRUE(std::filesystem::is_directory(taken));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}),
            static_cast<std::ptrdiff_t>(std::size(cases)) + 1);

  // A cancelled choice writes nothing.
  window_->SetReportPathChooser([](HWND) { return std::nullopt; });
  EXPECT_FALSE(window_->SaveReport());
}

// The right-click menu shows the commands with their shortcuts, and the item chosen in
// it, or the shortcut pressed in either window, runs its command.
TEST_F(ReportCommandsTest, MenuAndShortcutsRunTheReportCommands) {
  HMENU menu = NewReportMenu();
  ASSERT_NE(menu, nullptr);
  const std::pair<ReportCommand, std::wstring> items[] = {
      {ReportCommand::kDetails, L"Details…\tF2"},
      {ReportCommand::kCopy, L"Copy report\tCtrl+Shift+C"},
      {ReportCommand::kSave, L"Save report…\tCtrl+S"}};
  ASSERT_EQ(GetMenuItemCount(menu), static_cast<int>(std::size(items)));
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    EXPECT_EQ(text, items[i].second);
    EXPECT_EQ(GetMenuItemID(menu, i), static_cast<UINT>(items[i].first));
  }
  DestroyMenu(menu);

  // A right click: a helper picks the first item, as a person would with the keys.
  std::jthread picker([ui = GetCurrentThreadId()](std::stop_token stop) {
    while (!stop.stop_requested()) {
      HWND popup = nullptr;
      EnumThreadWindows(
          ui,
          [](HWND window, LPARAM found) {
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (std::wstring(name) != L"#32768" || !IsWindowVisible(window)) return TRUE;
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&popup));
      if (popup != nullptr) {
        PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
        return;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  PostMessageW(window_->hwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window_->hwnd()),
               MAKELPARAM(10, 10));
  ASSERT_TRUE(PumpUntil([this] { return DetailsOpen(); }));
  SendMessageW(window_->Details()->hwnd(), WM_CLOSE, 0, 0);
  ASSERT_FALSE(DetailsOpen());

  RunTo127();
  // Ctrl+D from the main window, then every shortcut from inside the details window.
  ASSERT_TRUE(PressKey(window_->Control("TxtIP"), 'D', /*control=*/true));
  ASSERT_TRUE(DetailsOpen());
  const HWND details_text = FindWindowExW(window_->Details()->hwnd(), nullptr, L"Edit", nullptr);
  ASSERT_TRUE(PressKey(details_text, 'C', /*control=*/true, /*shift=*/true));
  // Both renderings, as the Qt window copies them.
  ASSERT_TRUE(OpenClipboard(window_->hwnd()));
  std::string text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    text = Utf8(static_cast<const wchar_t*>(GlobalLock(data)));
    GlobalUnlock(data);
  }
  std::string json;
  if (HANDLE data = GetClipboardData(RegisterClipboardFormatW(kJsonClipboardFormat))) {
    json.assign(static_cast<const char*>(GlobalLock(data)), GlobalSize(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  EXPECT_EQ(json, RenderReportJson(*window_->Report()));
  EXPECT_EQ(text, RenderReportText(*window_->Report()));

  HWND chooser_owner = nullptr;
  window_->SetReportPathChooser([&](HWND owner) {
    chooser_owner = owner;
    return std::nullopt;
  });
  ASSERT_TRUE(PressKey(details_text, 'S', /*control=*/true));
  EXPECT_EQ(chooser_owner, window_->Details()->hwnd());  // the dialog comes over the details

  // Plain Ctrl+C stays the text's own copy of a selection.
  EXPECT_FALSE(PressKey(details_text, 'C', /*control=*/true));
}

}  // namespace
}  // namespace orvelta::win
