// Text shown in Win32 edit controls, which show plain text only: a report's text made
// fit to show (long lines and fields cut, with what was left out said in words; CRLF
// line breaks; nothing of a peer's text that would act rather than show), and a text
// changed in place where it differs, so what did not change is not laid out again.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstddef>
#include <string>
#include <string_view>

namespace orvelta::win {

// Each line of `text` cut at `max_line_bytes` (at a character boundary), followed by how
// many bytes were left out.
std::string CutLines(const std::string& text, std::size_t max_line_bytes);
// `text` cut at `max_bytes` (at a character boundary), followed on a line of its own by
// "… N" and `why`.
std::string CutText(const std::string& text, std::size_t max_bytes, std::string_view why);

// UTF-8 text for a multi-line edit control: CRLF line breaks, tabs kept, and the
// controls, C1 controls and bidirectional marks and overrides dropped.
std::wstring EditText(const std::string& utf8);

// A control's text as it stands; PlainText also in UTF-8 with "\n" line breaks.
std::wstring WindowText(HWND control);
std::string PlainText(HWND control);

// Replaces the span of `edit`'s text (`shown`, kept equal to it) that differs from
// `next`, keeping where the reader was: the selection, as far as the new text reaches,
// and the first line on view.
void ReplaceChanged(HWND edit, std::wstring& shown, const std::wstring& next);

}  // namespace orvelta::win
