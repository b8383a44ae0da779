/*
 * Turns a whois page into UTF-8 text with no raw control bytes. NationalTextToUtf8 picks
 * ISO-2022-JP when the page holds its escape designations, EUC-KR for a non-UTF-8 page from a
 * Korean registry server, and otherwise keeps the bytes. Decode converts through iconv in
 * 4096-byte output chunks, and WithoutControls makes the last pass, so HasControls and
 * WithoutControls must test the same bytes.
 */
#include "registry/national_text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace orvelta {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kEscape = '\x1B';

bool IsKoreanRegistry(std::string_view server) {
  // Exact, case-sensitive match on the server name.
  for (std::string_view name : {"whois.kisa.or.kr", "whois.nic.or.kr", "whois.krnic.net"}) {
    if (server == name) return true;
  }
  return false;
}

// ISO-2022-JP's designations: ESC ( B, ESC ( J, ESC $ @, ESC $ B, ESC $ ( D.
bool HasIso2022JpEscapes(std::string_view page) {
  for (std::size_t at = page.find(kEscape); at != std::string_view::npos;
       at = page.find(kEscape, at + 1)) {
    // substr stops at the page's end, so an escape near the end compares fewer bytes and does not
    // match.
    std::string_view rest = page.substr(at + 1, 3);
    if (rest.starts_with("(B") || rest.starts_with("(J") || rest.starts_with("$@") ||
        rest.starts_with("$B") || rest.starts_with("$(D")) {
      return true;
    }
  }
  return false;
}

// `page` from `encoding` to UTF-8; a byte that does not decode becomes U+FFFD and decoding
// goes on after it (for ISO-2022-JP the converter's shift state is kept).
std::string Decode(std::string_view page, const char* encoding) {
  iconv_t converter = iconv_open("UTF-8", encoding);
  // When iconv cannot open this encoding, the page is returned undecoded; the caller still
  // replaces its control bytes.
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(page);
  std::string out;
  out.reserve(page.size() * 3 / 2 + 16);
  std::vector<char> chunk(4096);
  // iconv takes a non-const input pointer but only reads through it.
  char* in = const_cast<char*>(page.data());
  std::size_t in_left = page.size();
  while (true) {
    char* to = chunk.data();
    std::size_t to_left = chunk.size();
    const std::size_t done = in_left == 0 ? iconv(converter, nullptr, nullptr, &to, &to_left)
                                          : iconv(converter, &in, &in_left, &to, &to_left);
    out.append(chunk.data(), chunk.size() - to_left);
    if (done != static_cast<std::size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    // E2BIG means only that the chunk filled; its bytes are already appended, and the next round
    // goes on with a fresh chunk.
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one byte is given up.
    out += kReplacement;
    ++in;
    --in_left;
    if (in_left == 0) {
      to = chunk.data();
      to_left = chunk.size();
      // When the bad byte was the last, a call with no input writes whatever ends the converter's
      // shift state before stopping.
      iconv(converter, nullptr, nullptr, &to, &to_left);
      out.append(chunk.data(), chunk.size() - to_left);
      break;
    }
  }
  iconv_close(converter);
  return out;
}

// Control bytes but tab, line feed and carriage return become U+FFFD.
std::string WithoutControls(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The escape byte 0x1B falls in this range, so escapes left undecoded are replaced too; bytes
    // from 0x80 up pass untouched.
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
      out += kReplacement;
    } else {
      out += c;
    }
  }
  return out;
}

bool HasControls(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++at;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (at + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms, code points above U+10FFFF and surrogates fail: C0 80 decodes to 0, below
    // the two-byte least of 0x80, and ED A0 80 decodes to 0xD800.
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    at += length;
  }
  return true;
}

std::string NationalTextToUtf8(std::string_view page, std::string_view server) {
  std::string text;
  // The ISO-2022-JP test comes first: such a page is 7-bit and would pass IsUtf8, so its escapes
  // would become U+FFFD unread.
  if (HasIso2022JpEscapes(page)) {
    text = Decode(page, "ISO-2022-JP");
  } else if (IsKoreanRegistry(server) && !IsUtf8(page)) {
    text = Decode(page, "EUC-KR");
  } else if (!HasControls(page)) {
    return std::string(page);
  } else {
    text = std::string(page);
  }
  return WithoutControls(std::move(text));
}

}  // namespace orvelta
