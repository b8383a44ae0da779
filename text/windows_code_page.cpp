// The system's 8-bit text on Windows: the ANSI code page, converted with
// MultiByteToWideChar (there is no iconv). Codeset names are the iconv names the rest of
// the program uses ("CP1251", "ISO-8859-1", "ANSI_X3.4-1968"), mapped to code pages.
#include <windows.h>

#include <cctype>
#include <charconv>
#include <string>

#include "text/code_page.h"

namespace orvelta {
namespace {

constexpr UINT kNoCodePage = 0;
constexpr UINT kAsciiCodePage = 20127;

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return upper;
}

UINT CodePageOf(std::string_view codeset) {
  const std::string name = Upper(codeset);
  if (name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") return kAsciiCodePage;
  if (name.starts_with("ISO-8859-")) {
    unsigned part = 0;
    const auto [end, error] = std::from_chars(name.data() + 9, name.data() + name.size(), part);
    if (error == std::errc() && end == name.data() + name.size() && part >= 1 && part <= 15) {
      return 28590 + part;
    }
    return kNoCodePage;
  }
  for (std::string_view prefix : {"CP", "WINDOWS-"}) {
    if (!name.starts_with(prefix)) continue;
    unsigned page = 0;
    const char* first = name.data() + prefix.size();
    const auto [end, error] = std::from_chars(first, name.data() + name.size(), page);
    if (error == std::errc() && end == name.data() + name.size() && page > 0 && page < 65536) {
      return IsValidCodePage(page) ? page : kNoCodePage;
    }
  }
  return kNoCodePage;
}

void AppendUtf16AsUtf8(const std::wstring& wide, std::string& out) {
  if (wide.empty()) return;
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                      nullptr, nullptr);
  out += utf8;
}

// One character of `page` starting at `bytes`, or nothing when the bytes are not one.
bool ConvertOne(UINT page, std::string_view bytes, std::wstring& wide) {
  wchar_t buffer[2] = {};
  const int count = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(),
                                        static_cast<int>(bytes.size()), buffer, 2);
  if (count <= 0) return false;
  wide.append(buffer, static_cast<std::size_t>(count));
  return true;
}

}  // namespace

std::string SystemCodeset() { return "CP" + std::to_string(GetACP()); }

std::string EightBitToUtf8(std::string_view bytes, const char* codeset) {
  if (codeset == nullptr || IsUtf8Codeset(codeset)) return SanitizeUtf8(bytes);
  const UINT page = CodePageOf(codeset);
  if (page == CP_UTF8) return SanitizeUtf8(bytes);
  if (page == kNoCodePage) return SanitizeUtf8(bytes);

  // Character by character, so that one byte that does not convert becomes U+FFFD and
  // the rest still converts. A lead byte of a double-byte code page takes its trail.
  std::string out;
  std::wstring wide;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    std::size_t length = IsDBCSLeadByteEx(page, byte) && i + 1 < bytes.size() ? 2 : 1;
    // ASCII has no characters above 0x7F, whatever a code page table would map them to.
    const bool converts = !(page == kAsciiCodePage && byte >= 0x80) &&
                          ConvertOne(page, bytes.substr(i, length), wide);
    if (!converts) {
      AppendUtf16AsUtf8(wide, out);
      wide.clear();
      out.append(kReplacementCharacter);
      length = 1;
    }
    i += length;
  }
  AppendUtf16AsUtf8(wide, out);
  return out;
}

}  // namespace orvelta
