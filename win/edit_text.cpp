/*
 * Prepares report text for Win32 edit controls and updates them in place. CutLines and CutText
 * trim UTF-8 by bytes, backing off to a character's first byte and saying in words how much was
 * left out. EditText widens the result, turns LF into CRLF and drops characters that would act.
 * ReplaceChanged keeps the caller's copy of the control's text and swaps in only the middle span
 * that differs, so the same `shown` string must be passed on every call.
 */
#include "win/edit_text.h"

#include <algorithm>

#include "win/wide_text.h"

namespace orvelta::win {
namespace {

// Characters that would act rather than show: controls (C0, DEL, C1) and the marks and
// overrides that reorder a line. A lone CR would join lines in ways the text never had,
// and a NUL would end it early.
bool Acts(wchar_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f;
}

// Where a UTF-8 cut at `at` would not split a character.
std::size_t CharacterStart(const std::string& text, std::size_t at) {
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string CutLines(const std::string& text, std::size_t max_line_bytes) {
  std::string capped;
  capped.reserve(std::min(text.size(), std::size_t{64} * 1024));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::size_t length = end - start;
    if (length <= max_line_bytes) {
      capped.append(text, start, length);
    } else {
      // With a limit of 4, "abcdefgh" keeps "abcd" and reports 4 more bytes; if byte 4 fell inside
      // a multi-byte character, the cut moves back to that character's first byte.
      const std::size_t cut = CharacterStart(text, start + max_line_bytes);
      capped.append(text, start, cut - start);
      capped += "… " + std::to_string(end - cut) + " more bytes on this line, not shown here";
    }
    // A newline goes back only where the text had one, so a trailing newline survives and none is
    // added at the end.
    if (end < text.size()) capped += '\n';
    start = end + 1;
  }
  return capped;
}

std::string CutText(const std::string& text, std::size_t max_bytes, std::string_view why) {
  // Text within the limit comes back unchanged, with no note.
  if (text.size() <= max_bytes) return text;
  const std::size_t cut = CharacterStart(text, max_bytes);
  return text.substr(0, cut) + "\n… " + std::to_string(text.size() - cut) + std::string(why);
}

std::wstring EditText(const std::string& utf8) {
  const std::wstring wide = Wide(utf8);
  std::wstring text;
  text.reserve(wide.size() + wide.size() / 16);
  for (const wchar_t c : wide) {
    if (c == L'\n') {
      text += L"\r\n";
    } else if (c == L'\t' || !Acts(c)) {
      text += c;
    }
  }
  return text;
}

std::wstring WindowText(HWND control) {
  const int length = GetWindowTextLengthW(control);
  // One extra slot for the NUL that GetWindowTextW writes; the string is then cut to the count it
  // returns.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
  return text;
}

std::string PlainText(HWND control) {
  std::string text = Utf8(WindowText(control));
  std::erase(text, '\r');
  return text;
}

void ReplaceChanged(HWND edit, std::wstring& shown, const std::wstring& next) {
  if (shown == next) return;
  // Shown "abcXdef" and next "abcYZdef" give prefix 3 and suffix 3, so [3,4) is replaced by "YZ";
  // the suffix is bounded so it never overlaps the prefix.
  const std::size_t common = std::min(shown.size(), next.size());
  std::size_t prefix = 0;
  while (prefix < common && shown[prefix] == next[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < common - prefix &&
         shown[shown.size() - 1 - suffix] == next[next.size() - 1 - suffix]) {
    ++suffix;
  }

  DWORD selection_start = 0;
  DWORD selection_end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&selection_start),
               reinterpret_cast<LPARAM>(&selection_end));
  const auto first_line = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
  // Drawing is off while the span is selected and replaced, so the passing selection does not
  // flash.
  SendMessageW(edit, WM_SETREDRAW, FALSE, 0);
  SendMessageW(edit, EM_SETSEL, prefix, static_cast<LPARAM>(shown.size() - suffix));
  const std::wstring middle = next.substr(prefix, next.size() - suffix - prefix);
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(middle.c_str()));
  shown = next;
  // The old selection is restored by offset, clamped to the new length; it does not move with text
  // inserted before it.
  const auto clamp = [&next](DWORD at) { return std::min<std::size_t>(at, next.size()); };
  SendMessageW(edit, EM_SETSEL, clamp(selection_start), static_cast<LPARAM>(clamp(selection_end)));
  const auto now_first = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
  // Scrolls by the difference, so the line first on view before stays first where the new text
  // still has it.
  SendMessageW(edit, EM_LINESCROLL, 0, first_line - now_first);
  SendMessageW(edit, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(edit, nullptr, TRUE);
}

}  // namespace orvelta::win
