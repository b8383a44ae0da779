/*
 * Judges only how a host name is written: one final dot is dropped, then the total length and the
 * last label are checked, and only then are the labels walked from the left, each tested for size,
 * allowed bytes and hyphen ends.
 */
#include "format/host_name_syntax.h"

#include <algorithm>
#include <cstddef>

namespace orvelta {
namespace {

constexpr std::size_t kLongestName = 253;  // bytes, without the final dot
constexpr std::size_t kLongestLabel = 63;  // bytes

bool IsLabelByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         byte >= 0x80;
}

bool IsGoodLabel(std::string_view label) {
  return !label.empty() && label.size() <= kLongestLabel &&
         std::all_of(label.begin(), label.end(), IsLabelByte) && label.front() != '-' &&
         label.back() != '-';
}

}  // namespace

bool LooksLikeHostName(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > kLongestName) return false;
  // Without a dot, rfind gives npos and npos + 1 wraps to 0, so the last label is the whole text;
  // an empty last label, as in "a..", counts as all digits and fails.
  const std::string_view last = text.substr(text.rfind('.') + 1);
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  while (true) {
    const std::size_t dot = text.find('.');
    if (!IsGoodLabel(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace orvelta
