/*
 * Turns a zero-terminated string in the system's encoding into UTF-8 by passing it, with the
 * system codeset, to the per-platform EightBitToUtf8, and repairs UTF-8 byte by byte, putting
 * U+FFFD where a byte starts no valid sequence.
 */
#include "text/code_page.h"

#include <cstdint>
#include <cstring>

namespace orvelta {

// Only these four exact spellings match, so "Utf-8" or "UTF_8" counts as not UTF-8.
bool IsUtf8Codeset(std::string_view codeset) {
  return codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" || codeset == "utf8";
}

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
    // A lead that set no length (a continuation byte, 0xC0, 0xC1, above 0xF4), or a sequence
    // running past the end, fails here.
    bool valid = length > 0 && i + length <= bytes.size();
    // The mask keeps the lead's payload bits: for length 3, 0x7F >> 3 is 0x0F, so 0xE2 gives 0x2.
    std::uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and
    // surrogates.
    valid = valid && value >= min_value && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append(kReplacementCharacter);
      // Skipping one byte lets the next byte start a valid sequence of its own.
      ++i;
    }
  }
  return out;
}

std::string AnsiPtrToText(const char* text) {
  if (text == nullptr) return {};
  const std::string_view bytes(text, std::strlen(text));
  if (bytes.empty()) return {};
  return EightBitToUtf8(bytes, SystemCodeset().c_str());
}

}  // namespace orvelta
