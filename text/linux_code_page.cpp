// The system's 8-bit text on Linux: the C locale's codeset, converted with iconv.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cerrno>

#include "text/code_page.h"

namespace orvelta {

// The codeset of the calling thread's locale (the global one unless the thread set its
// own); nl_langinfo_l on the current locale object avoids the global static buffer.
std::string SystemCodeset() {
  locale_t current = uselocale(static_cast<locale_t>(0));
  if (current == LC_GLOBAL_LOCALE) {
    // The global locale: duplicate it so the query does not race a setlocale.
    locale_t copy = duplocale(LC_GLOBAL_LOCALE);
    if (copy == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";
    std::string codeset = nl_langinfo_l(CODESET, copy);
    freelocale(copy);
    return codeset;
  }
  return nl_langinfo_l(CODESET, current);
}

std::string EightBitToUtf8(std::string_view bytes, const char* codeset) {
  if (codeset == nullptr || IsUtf8Codeset(codeset)) return SanitizeUtf8(bytes);
  iconv_t converter = iconv_open("UTF-8", codeset);
  if (converter == reinterpret_cast<iconv_t>(-1)) return SanitizeUtf8(bytes);

  std::string out;
  std::array<char, 256> chunk{};
  // iconv takes non-const input; it only reads through the pointer.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* chunk_end = chunk.data();
    std::size_t chunk_left = chunk.size();
    const std::size_t result = iconv(converter, &in, &in_left, &chunk_end, &chunk_left);
    out.append(chunk.data(), static_cast<std::size_t>(chunk_end - chunk.data()));
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: the byte does not convert; mark it and go on after it.
    out.append(kReplacementCharacter);
    ++in;
    --in_left;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(converter);
  return out;
}

}  // namespace orvelta
