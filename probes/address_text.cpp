#include "probes/address_text.h"

#include <arpa/inet.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace orvelta {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool IsUtf8Codeset(std::string_view codeset) {
  return codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" || codeset == "utf8";
}

// The codeset of the calling thread's locale (the global one unless the thread set its
// own); nl_langinfo_l on the current locale object avoids the global static buffer.
std::string CurrentCodeset() {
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

// Copies valid UTF-8 through and replaces each byte that starts no valid sequence.
std::string SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t min_value = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min_value = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min_value = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min_value = 0x10000;
    }
    bool valid = length > 0 && i + length <= bytes.size();
    std::uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    valid = valid && value >= min_value && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append(kReplacementCharacter);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::uint32_t InetAddr(const std::string& text) {
  in_addr address{};
  // inet_pton stops at no embedded zero of its own; text with one is not an address.
  if (text.find('\0') != std::string::npos) return kAddressNone;
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return kAddressNone;
  return address.s_addr;
}

std::string AddressToText(const std::uint32_t& address) {
  in_addr numeric{};
  numeric.s_addr = address;
  std::array<char, INET_ADDRSTRLEN> buffer{};
  if (inet_ntop(AF_INET, &numeric, buffer.data(), buffer.size()) == nullptr) return {};
  return AnsiPtrToText(buffer.data());
}

std::string AnsiPtrToText(const char* text) {
  if (text == nullptr) return {};
  const std::string_view bytes(text, std::strlen(text));
  if (bytes.empty()) return {};
  return EightBitToUtf8(bytes, CurrentCodeset().c_str());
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
