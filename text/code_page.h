// The system's 8-bit text as UTF-8: which encoding the system's narrow strings use, how
// to convert them, and how to read UTF-8 that may not be valid. The conversion is done
// per platform, with iconv on Linux (linux_code_page.cpp) and the Windows code-page
// functions on Windows (windows_code_page.cpp).
#pragma once

#include <string>
#include <string_view>

namespace orvelta {

// The encoding of the system's narrow strings, as a name EightBitToUtf8 takes: the
// codeset of the calling thread's locale on Linux, "CP" and the ANSI code page on
// Windows.
std::string SystemCodeset();

// Copies valid UTF-8 through and replaces each byte that starts no valid sequence with
// U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// True for the names UTF-8 goes by.
bool IsUtf8Codeset(std::string_view codeset);

// `bytes` in the 8-bit encoding `codeset` (an iconv name), as UTF-8. Bytes that do not
// convert become U+FFFD, so every input gives an answer.
std::string EightBitToUtf8(std::string_view bytes, const char* codeset);

// A zero-terminated text in the system's 8-bit encoding, as UTF-8. A null pointer
// gives the empty string.
std::string AnsiPtrToText(const char* text);

}  // namespace orvelta
