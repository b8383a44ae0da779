/*
 * Puts a report on the clipboard twice: as UTF-16 text, and as UTF-8 JSON under a registered
 * format. Offer copies each rendering into movable global memory, and the text's success alone
 * decides the result.
 */
#include "win/report_clipboard.h"

#include <cstring>
#include <string>

#include "report/report_rendering.h"
#include "win/wide_text.h"

namespace orvelta::win {
namespace {

// Hands a copy of `bytes` to the clipboard, which owns it once it is taken.
bool Offer(UINT format, const void* bytes, std::size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (memory == nullptr) return false;
  bool taken = false;
  if (void* data = GlobalLock(memory)) {
    std::memcpy(data, bytes, size);
    GlobalUnlock(memory);
    taken = SetClipboardData(format, memory) != nullptr;
  }
  // Once SetClipboardData succeeds the system owns the memory, so it is freed only when not taken.
  if (!taken) GlobalFree(memory);
  return taken;
}

}  // namespace

bool CopyReportToClipboard(HWND owner, const CheckReport& report) {
  const std::wstring text = Wide(RenderReportText(report));
  const std::string json = RenderReportJson(report);
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  // The size counts the terminating null: five characters give (5 + 1) * 2 = 12 bytes.
  const bool copied = Offer(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  if (const UINT json_format = RegisterClipboardFormatW(kJsonClipboardFormat); json_format != 0) {
    // A failure here leaves `copied` unchanged.
    Offer(json_format, json.data(), json.size());
  }
  CloseClipboard();
  return copied;
}

}  // namespace orvelta::win
