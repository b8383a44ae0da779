#include "format/quoted_part.h"

#include <algorithm>
#include <iterator>

namespace orvelta {
namespace {

// Bytes with a short escape of their own; the quote and the backslash are escaped so
// that no part can fake the closing quote or an escape.
struct NamedEscape {
  char byte;
  std::string_view shown;
};
constexpr NamedEscape kNamedEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\r', "\\r"}};

}  // namespace

std::string QuotePart(std::string_view part) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string quoted = "\"";
  for (const char c : part.substr(0, kLongestQuote)) {
    const auto named = std::find_if(std::begin(kNamedEscapes), std::end(kNamedEscapes),
                                    [c](const NamedEscape& e) { return e.byte == c; });
    const auto byte = static_cast<unsigned char>(c);
    if (named != std::end(kNamedEscapes)) {
      quoted += named->shown;
    } else if (byte >= 0x20 && byte < 0x7F) {
      quoted += c;
    } else {
      quoted += "\\x";
      quoted += kHexDigits[byte >> 4];
      quoted += kHexDigits[byte & 0xF];
    }
  }
  if (part.size() > kLongestQuote) quoted += "...";
  quoted += '"';
  return quoted;
}

}  // namespace orvelta
