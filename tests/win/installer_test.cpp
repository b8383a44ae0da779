// The Windows installer, as a user's machine takes it: a silent msiexec install puts
// both programs under Program Files, the installed orvelta-check answers --version,
// the installed orvelta.exe opens its window, the Start menu has a shortcut to it with
// the icon and Add/Remove Programs an entry named with the version; a silent uninstall
// then leaves none of it behind. Every wait polls against a deadline: msiexec and a
// first window can take long on a busy machine, but never forever.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <knownfolders.h>
#include <msi.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win/main_window.h"
#include "win/wide_text.h"

namespace orvelta::win {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr auto kMsiexecDeadline = seconds(180);
constexpr auto kProgramDeadline = seconds(60);

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The build's installer, a path on the build machine, seen through Wine's Z: drive.
std::wstring InstallerPath() {
  std::wstring path = L"Z:" + Wide(ORVELTA_TEST_MSI);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

fs::path KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) return {};
  fs::path folder(path);
  CoTaskMemFree(path);
  return folder;
}

struct Finished {
  DWORD exit_code = 0;
  std::string output;  // standard output and error
};

// Runs COMMAND_LINE to its end, or nothing when it outlives the deadline (it is then
// ended, so that no stray process holds the prefix).
std::optional<Finished> RunToEnd(std::wstring command_line, std::chrono::milliseconds deadline) {
  const fs::path output_file = fs::temp_directory_path() / L"orvelta-installer-test.out";
  SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
  std::optional<Finished> finished;
  {
    const OwnedHandle output(CreateFileW(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                         &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                         nullptr));
    if (output.Get() == INVALID_HANDLE_VALUE) return std::nullopt;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output.Get();
    startup.hStdError = output.Get();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
      return std::nullopt;
    }
    const OwnedHandle process_handle(process.hProcess);
    const OwnedHandle thread_handle(process.hThread);
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(deadline.count())) !=
        WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 10'000);
      return std::nullopt;
    }
    finished.emplace();
    GetExitCodeProcess(process.hProcess, &finished->exit_code);
  }
  std::ifstream in(output_file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  finished->output = text.str();
  in.close();
  std::error_code ignored;
  fs::remove(output_file, ignored);
  return finished;
}

struct WindowSearch {
  DWORD process_id;
  HWND found = nullptr;
};

// The visible main window of one process: other tests in the same Wine prefix make
// windows of the same class.
HWND MainWindowOf(DWORD process_id) {
  WindowSearch search{process_id};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<WindowSearch*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t class_name[64] = {};
        GetClassNameW(window, class_name, 64);
        if (owner != wanted->process_id || std::wstring(class_name) != kWindowClass ||
            !IsWindowVisible(window)) {
          return TRUE;
        }
        wanted->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Starts PROGRAM, waits for its window, closes it as a user would and waits for the
// program to end. Empty when all went so; otherwise what went wrong.
std::string OpenAndCloseWindow(const fs::path& program) {
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      program.parent_path().c_str(), &startup, &process)) {
    return "could not start it (error " + std::to_string(GetLastError()) + ")";
  }
  const OwnedHandle process_handle(process.hProcess);
  const OwnedHandle thread_handle(process.hThread);
  HWND window = nullptr;
  const auto give_up = steady_clock::now() + kProgramDeadline;
  while ((window = MainWindowOf(process.dwProcessId)) == nullptr && steady_clock::now() < give_up &&
         WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  std::string problem;
  if (window == nullptr) {
    problem = "no visible window of class OrveltaForm1 appeared";
  } else {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  const auto wait =
      static_cast<DWORD>(std::chrono::duration_cast<milliseconds>(kProgramDeadline).count());
  if (WaitForSingleObject(process.hProcess, wait) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    if (problem.empty()) problem = "it did not end after its window was closed";
  }
  return problem;
}

// The Start-menu shortcut, wherever the install context put it (all users' menu for a
// per-machine install, the user's own otherwise). Empty when there is none.
std::vector<fs::path> Shortcuts() {
  std::vector<fs::path> found;
  for (const KNOWNFOLDERID* menu : {&FOLDERID_CommonPrograms, &FOLDERID_Programs}) {
    const fs::path shortcut = KnownFolder(*menu) / L"Orvelta.lnk";
    std::error_code error;
    if (fs::exists(shortcut, error)) found.push_back(shortcut);
  }
  return found;
}

struct ShortcutTarget {
  fs::path program;
  fs::path icon;
};

std::optional<ShortcutTarget> ReadShortcut(const fs::path& shortcut) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  std::optional<ShortcutTarget> target;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ))) {
      wchar_t program[MAX_PATH] = {};
      wchar_t icon[MAX_PATH] = {};
      int icon_index = 0;
      if (SUCCEEDED(link->GetPath(program, MAX_PATH, nullptr, 0)) &&
          SUCCEEDED(link->GetIconLocation(icon, MAX_PATH, &icon_index))) {
        target = ShortcutTarget{program, icon};
      }
    }
    file->Release();
  }
  link->Release();
  return target;
}

// The Add/Remove Programs entry's display version, if an entry is named "Orvelta
// VERSION".
std::optional<std::wstring> UninstallEntryVersion() {
  const std::wstring name = L"Orvelta " + Wide(ORVELTA_VERSION);
  HKEY entries = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                    0, KEY_READ | KEY_WOW64_64KEY, &entries) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> version;
  wchar_t key[256];
  for (DWORD index = 0; !version; ++index) {
    DWORD key_length = 256;
    if (RegEnumKeyExW(entries, index, key, &key_length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    wchar_t value[256] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(entries, key, L"DisplayName", RRF_RT_REG_SZ, nullptr, value, &size) !=
            ERROR_SUCCESS ||
        name != value) {
      continue;
    }
    size = sizeof(value);
    value[0] = L'\0';
    RegGetValueW(entries, key, L"DisplayVersion", RRF_RT_REG_SZ, nullptr, value, &size);
    version = value;
  }
  RegCloseKey(entries);
  return version;
}

std::wstring Msiexec(const wchar_t* action) {
  return std::wstring(L"msiexec.exe ") + action + L" \"" + InstallerPath() + L"\" /qn";
}

// Every install of any build of Orvelta in the prefix: each build has a product code of
// its own, and an earlier run that stopped halfway may have left its build installed.
std::vector<std::wstring> InstalledProducts() {
  const std::wstring upgrade_code = Wide(ORVELTA_UPGRADE_CODE);
  std::vector<std::wstring> products;
  wchar_t product[39];
  for (DWORD index = 0;
       MsiEnumRelatedProductsW(upgrade_code.c_str(), 0, index, product) == ERROR_SUCCESS; ++index) {
    products.emplace_back(product);
  }
  return products;
}

TEST(WindowsInstaller, InstallsSilentlyRunsAndUninstallsWithoutTrace) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const fs::path folder = KnownFolder(FOLDERID_ProgramFiles) / L"Orvelta";
  ASSERT_FALSE(folder.parent_path().empty());

  for (const std::wstring& product : InstalledProducts()) {
    const auto cleared = RunToEnd(L"msiexec.exe /x " + product + L" /qn", kMsiexecDeadline);
    ASSERT_TRUE(cleared && cleared->exit_code == 0) << "an earlier install stays";
  }
  ASSERT_TRUE(InstalledProducts().empty());

  const auto installed = RunToEnd(Msiexec(L"/i"), kMsiexecDeadline);
  ASSERT_TRUE(installed) << "msiexec /i did not end within its deadline";
  ASSERT_EQ(installed->exit_code, 0u) << installed->output;
  for (const wchar_t* file :
       {L"orvelta.exe", L"orvelta-check.exe", L"about.html", L"README.md", L"LICENSE"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << Utf8(file) << " is not installed";
  }

  const auto version = RunToEnd(L"\"" + (folder / L"orvelta-check.exe").wstring() + L"\" --version",
                                kProgramDeadline);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->exit_code, 0u);
  EXPECT_NE(version->output.find(std::string("orvelta-check ") + ORVELTA_VERSION),
            std::string::npos)
      << version->output;

  EXPECT_EQ(OpenAndCloseWindow(folder / L"orvelta.exe"), "");

  const std::vector<fs::path> shortcuts = Shortcuts();
  ASSERT_EQ(shortcuts.size(), 1u) << "no Start-menu shortcut Orvelta.lnk";
  const auto target = ReadShortcut(shortcuts[0]);
  ASSERT_TRUE(target) << "the shortcut cannot be read";
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(target->program, folder / L"orvelta.exe", error))
      << target->program.string();
  EXPECT_TRUE(fs::is_regular_file(target->icon, error))
      << "the shortcut's icon " << target->icon.string() << " is missing";

  EXPECT_EQ(UninstallEntryVersion(), Wide(ORVELTA_VERSION));

  const auto uninstalled = RunToEnd(Msiexec(L"/x"), kMsiexecDeadline);
  ASSERT_TRUE(uninstalled) << "msiexec /x did not end within its deadline";
  ASSERT_EQ(uninstalled->exit_code, 0u) << uninstalled->output;
  EXPECT_FALSE(fs::exists(folder, error)) << folder.string() << " is left behind";
  EXPECT_TRUE(Shortcuts().empty()) << "the Start-menu shortcut is left behind";
  EXPECT_FALSE(fs::exists(target->icon, error)) << "the shortcut's icon is left behind";
  EXPECT_FALSE(UninstallEntryVersion()) << "the uninstall entry is left behind";
  CoUninitialize();
}

}  // namespace
}  // namespace orvelta::win
