// The pieces of address text that depend on the platform's 8-bit text: which encoding
// the system's narrow strings use, and how to read UTF-8 that may not be valid. The
// conversion itself (EightBitToUtf8, address_text.h) is done per platform, with iconv on
// Linux and the Windows code-page functions on Windows.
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

}  // namespace orvelta
