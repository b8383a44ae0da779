#include "win/report_file.h"

#include <commdlg.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <iterator>

#include "report/report_rendering.h"
#include "win/wide_text.h"

namespace orvelta::win {
namespace {

bool WantsJson(const std::wstring& path) {
  constexpr std::wstring_view kEnding = L".json";
  if (path.size() < kEnding.size()) return false;
  for (std::size_t i = 0; i < kEnding.size(); ++i) {
    if (std::towlower(path[path.size() - kEnding.size() + i]) != kEnding[i]) return false;
  }
  return true;
}

// The system's own words for the last error, without the line break it ends with.
std::string LastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return Utf8(text);
}

// Writes all of `content` to a new file at `path`; false (with the last error set)
// when any of it could not be written.
bool WriteNewFile(const std::wstring& path, const std::string& content) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::size_t written = 0;
  bool ok = true;
  while (ok && written < content.size()) {
    // WriteFile takes at most 4 GiB at once; a report is far smaller, but be exact.
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 0x40000000u));
    DWORD done = 0;
    ok = WriteFile(file, content.data() + written, chunk, &done, nullptr) != FALSE && done > 0;
    written += done;
  }
  ok = ok && FlushFileBuffers(file) != FALSE;
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok;
}

}  // namespace

std::string SaveReportFile(const CheckReport& report, const std::wstring& path) {
  const std::string content =
      WantsJson(path) ? RenderReportJson(report) + "\n" : RenderReportText(report);
  // Written beside the target under a name of its own, then moved over it in one step:
  // a reader sees the old file or the new one, never a part.
  const std::wstring partial = path + L".partial-" + std::to_wstring(GetCurrentProcessId());
  if (!WriteNewFile(partial, content)) {
    const std::string why = LastErrorText();
    DeleteFileW(partial.c_str());
    return why;
  }
  if (!MoveFileExW(partial.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string why = LastErrorText();
    DeleteFileW(partial.c_str());
    return why;
  }
  return {};
}

std::optional<std::wstring> AskReportPath(HWND owner) {
  // Room for a long path; the dialog says so when a chosen one does not fit.
  std::wstring path(32768, L'\0');
  constexpr wchar_t kSuggested[] = L"orvelta-report.txt";
  std::copy(std::begin(kSuggested), std::end(kSuggested), path.begin());
  // Pairs of a name and a pattern, ended by an empty pair.
  constexpr wchar_t kFilters[] = L"Plain text (*.txt)\0*.txt\0JSON (*.json)\0*.json\0";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = kFilters;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrTitle = L"Save report";
  // A name typed without an ending takes the one of the chosen filter.
  dialog.lpstrDefExt = L"txt";
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  path.resize(wcsnlen(path.c_str(), path.size()));
  return path;
}

}  // namespace orvelta::win
