/*
 * Turns bytes a peer wrote into one line of UTF-8 that is safe to show. IsValidUtf8 decides once
 * whether the whole input is read as UTF-8 or byte by byte as Latin-1. PeerText then decodes each
 * character with Utf8Sequence, drops controls, merges blanks and re-encodes with AppendUtf8 until
 * the next character would pass max_bytes. FirstPeerLine uses FindLineBreak to skip lines that end
 * up empty and returns the first line that holds text.
 */
#include "web/peer_text.h"

#include <cstdint>

namespace orvelta {
namespace {

// The length of the UTF-8 sequence at the start of `bytes` and its code point; 0 when
// it is malformed.
std::size_t Utf8Sequence(std::string_view bytes, char32_t* code_point) {
  // `bytes` must not be empty; every caller checks this before calling.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length;
  char32_t value;
  char32_t least;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if ((lead & 0xe0) == 0xc0) {
    length = 2, value = lead & 0x1fu, least = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, value = lead & 0x0fu, least = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xc0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3fu);
  }
  // Rejects overlong forms, values above U+10FFFF and surrogates; for example C0 80 decodes to 0,
  // which is below 0x80, so it gives 0.
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *code_point = value;
  return length;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Tab is below 0x20 too, so PeerText turns it into a blank before this check.
bool Dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t ignored;
    const std::size_t length = Utf8Sequence(bytes, &ignored);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string PeerText(std::string_view bytes, std::size_t max_bytes) {
  const bool utf8 = IsValidUtf8(bytes);
  std::string out;
  // Reserves for the input length, but a Latin-1 byte at 0x80 or above grows to two bytes, so
  // `out` can still reallocate.
  out.reserve(bytes.size() < max_bytes ? bytes.size() : max_bytes);
  while (!bytes.empty()) {
    char32_t c;
    std::size_t length = 1;
    if (utf8) {
      length = Utf8Sequence(bytes, &c);
    } else {
      // Latin-1 path: byte E9 becomes U+00E9 and is written back as C3 A9.
      c = static_cast<unsigned char>(bytes[0]);
    }
    bytes.remove_prefix(length);
    if (c == '\t') c = ' ';
    if (Dropped(c)) continue;
    // A leading blank, or one after another blank, is skipped; a trailing blank is trimmed after
    // the loop.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    std::string one;
    AppendUtf8(one, c);
    // Stops at the first character that does not fit, so the result never splits a character; with
    // max_bytes 0 it is empty.
    if (out.size() + one.size() > max_bytes) break;
    out += one;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::size_t FindLineBreak(std::string_view text, std::size_t from) {
  // Each break is looked for with memchr, a window at a time: a page with breaks of one
  // kind only would be searched to its end for the other at every line.
  constexpr std::size_t kWindow = 256;
  while (from < text.size()) {
    const std::string_view window = text.substr(from, kWindow);
    const std::size_t lf = window.find('\n');
    // A CR is only looked for before the LF, so for CRLF the break is the CR and the LF starts an
    // empty next line.
    const std::size_t cr = window.substr(0, lf).find('\r');
    if (cr != std::string_view::npos) return from + cr;
    if (lf != std::string_view::npos) return from + lf;
    from += window.size();
  }
  return std::string_view::npos;
}

std::string FirstPeerLine(std::string_view bytes, std::size_t max_bytes) {
  while (!bytes.empty()) {
    const auto end = FindLineBreak(bytes);
    std::string line = PeerText(bytes.substr(0, end), max_bytes);
    // An empty last line with no break ends the search with an empty result.
    if (!line.empty() || end == std::string_view::npos) return line;
    bytes.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace orvelta
