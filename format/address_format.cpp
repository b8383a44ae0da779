#include "format/address_format.h"

#include <algorithm>
#include <cstddef>

#include "format/consuming_address_format.h"

namespace orvelta {
namespace {

constexpr int kSeparatorsInQuad = 3;

struct OctetRange {
  double lowest;
  double highest;
};

// Allowed values by the number of characters of a part; index 0 is unused because an
// empty part never passes.
constexpr OctetRange kRangeByLength[] = {{0, 0}, {0, 9}, {10, 99}, {100, 255}};
constexpr std::size_t kLongestOctet = 3;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number the part starts with, or 0 when it starts with none: an optional
// sign, digits and an optional fraction. A sign or a point takes a character without
// adding a digit, which is what pushes such parts out of their row's range.
double LeadingValue(const std::string& part) {
  std::size_t i = 0;
  double sign = 1;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) {
    sign = part[i] == '-' ? -1 : 1;
    ++i;
  }
  double value = 0;
  for (; i < part.size() && IsAsciiDigit(part[i]); ++i) value = value * 10 + (part[i] - '0');
  if (i < part.size() && part[i] == '.') {
    double scale = 0.1;
    for (++i; i < part.size() && IsAsciiDigit(part[i]); ++i, scale /= 10) {
      value += (part[i] - '0') * scale;
    }
  }
  return sign * value;
}

bool IsWholeNumber(const std::string& part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), IsAsciiDigit);
}

}  // namespace

bool CheckOctet(const std::string& part) {
  if (part.empty() || part.size() > kLongestOctet) return false;
  const OctetRange range = kRangeByLength[part.size()];
  const double value = LeadingValue(part);
  if (value < range.lowest || value > range.highest) return false;
  return IsWholeNumber(part);
}

bool CheckAddressFormat(std::string_view text) {
  std::string consumed(text);
  return ConsumeAddressFormat(consumed);
}

bool ConsumeAddressFormat(std::string& text) {
  for (int cut = 0; cut < kSeparatorsInQuad; ++cut) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) return false;
    const std::string head = text.substr(0, dot);
    text.erase(0, dot + 1);
    if (!CheckOctet(head)) return false;
  }
  // Whatever follows the third dot, further dots included, is the fourth part.
  return CheckOctet(text);
}

}  // namespace orvelta
