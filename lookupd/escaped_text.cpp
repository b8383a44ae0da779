/*
 * Copies text byte by byte, writing control, non-ASCII, quote and backslash bytes as \xNN.
 */
#include "lookupd/escaped_text.h"

#include <cstdio>

namespace orvelta {

std::string EscapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
      // Room for the four characters of \xNN plus snprintf's terminating null.
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace orvelta
