#include "cli/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace orvelta::cli {
namespace {

// The code point of the valid UTF-8 sequence at the start of `text`, and its length in
// bytes; length 0 when the bytes there are no valid sequence (overlong forms and
// surrogates included).
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
};

Decoded DecodeUtf8(std::string_view text) {
  // The text must be non-empty; TerminalText calls this only inside its non-empty loop.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1Fu, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0Fu, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07u, smallest = 0x10000;
  } else {
    return {};
  }
  // A sequence cut short by the end of the text is invalid.
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {};
    code_point = (code_point << 6) | (next & 0x3Fu);
  }
  // C0 80 decodes to 0, below the smallest 0x80, so the overlong form is rejected. ED A0 80 gives
  // U+D800, a surrogate, and is rejected too.
  if (code_point < smallest || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF))
    return {};
  return {code_point, length};
}

// Hidden means C0 controls, DEL and the C1 range, the bidirectional embeddings and overrides
// U+202A–U+202E, and the isolates U+2066–U+2069.
bool IsHidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string Escape(const char* format, unsigned value) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, format, value);
  return escaped;
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const Decoded decoded = DecodeUtf8(text);
    if (decoded.length == 0) {
      // Only the first byte is escaped, so C3 28 becomes "\xC3(".
      shown += Escape("\\x%02X", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (!IsHidden(decoded.code_point)) {
      shown.append(text.substr(0, decoded.length));
    } else if (decoded.code_point < 0x80) {
      shown += Escape("\\x%02X", static_cast<unsigned>(decoded.code_point));
    } else {
      shown += Escape("\\u%04X", static_cast<unsigned>(decoded.code_point));
    }
    text.remove_prefix(decoded.length);
  }
  return shown;
}

void WriteMessage(std::ostream& err, std::string_view message) {
  err << "orvelta-check: " << TerminalText(message) << '\n';
}

}  // namespace orvelta::cli
