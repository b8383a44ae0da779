// orvelta.exe: checks one IPv4 address five ways and shows a verdict for each, as a
// native Win32 window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/run_controller.h"
#include "run/system_tools.h"
#include "win/check_runner.h"
#include "win/main_window.h"
#include "win/wide_text.h"

namespace {

// The page the picture opens: the build's home URL, or the About page beside the
// program.
std::wstring HomeUrl() {
  const std::string configured = ORVELTA_HOME_URL;
  if (!configured.empty()) return orvelta::win::Wide(configured);
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
         path.size()) {
    path.resize(path.size() * 2);
  }
  path.resize(length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"about.html";
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  const std::unique_ptr<orvelta::SystemTools> tools = orvelta::MakeSystemTools();
  orvelta::win::MainWindow window(instance, HomeUrl(), /*quit_on_close=*/true);
  if (!window.Created()) return 1;
  orvelta::win::CheckRunner runner(window,
                                   tools->Tools(ORVELTA_PING_SERVICE, ORVELTA_WHOIS_SERVICE));
  window.Show(show_command);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window.PreTranslate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  const int status = static_cast<int>(message.wParam);
  if (!runner.Stop(orvelta::kShutdownGrace)) {
    // Only the resolver can hold a run this long, and it can't be interrupted: leave
    // without waiting for it rather than keep a closed window's process alive.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
