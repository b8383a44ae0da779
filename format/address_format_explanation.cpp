#include "format/address_format_explanation.h"

#include "format/quoted_part.h"

#include <algorithm>
#include <cstddef>

namespace orvelta {
namespace {

constexpr std::size_t kPartsInQuad = 4;
constexpr std::size_t kLongestOctet = 3;
constexpr int kHighestOctet = 255;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// Space and tab, the characters a person sees as empty room on the line.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSign(char c) { return c == '+' || c == '-'; }

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

// Digits, an exponent letter, an optional sign and digits: 1e2, 2E2, 1d2, 1e+2. Some number
// readers take these for 100 or 200, so they get their own reason.
bool LooksLikeExponentForm(std::string_view part) {
  const auto letter = part.find_first_of("eEdD");
  if (letter == std::string_view::npos) return false;
  std::string_view exponent = part.substr(letter + 1);
  if (!exponent.empty() && IsSign(exponent.front())) exponent.remove_prefix(1);
  return AllDigits(part.substr(0, letter)) && AllDigits(exponent);
}

// The first rule that `part` breaks, or nullopt when it is an octet written the one
// accepted way: one to three ASCII digits, no leading zero, at most 255. Rules about what
// was typed by mistake (blanks, signs, letters) come before rules about the number, so
// that " 01" is told as a stray blank rather than as a leading zero.
std::optional<std::string> ExplainPart(std::string_view part, std::size_t number) {
  const std::string name = "part " + std::to_string(number);
  if (part.empty()) return name + " is empty";
  if (std::all_of(part.begin(), part.end(), IsBlank)) return name + " is blank";
  if (IsBlank(part.front())) return "a blank before " + name;
  if (IsBlank(part.back())) return "a blank after " + name;
  if (IsSign(part.front())) return name + " " + QuotePart(part) + " has a sign";
  if (LooksLikeExponentForm(part)) return name + " " + QuotePart(part) + " is in exponent form";
  if (std::any_of(part.begin(), part.end(), IsBlank)) return "a blank inside " + name;
  if (!AllDigits(part)) return name + " " + QuotePart(part) + " has a character other than 0-9";
  if (part.size() > 1 && part.front() == '0') {
    return name + " " + QuotePart(part) + " has a leading zero";
  }
  if (part.size() > kLongestOctet) return name + " " + QuotePart(part) + " is too long";
  int value = 0;
  for (const char digit : part) value = value * 10 + (digit - '0');
  if (value > kHighestOctet) return name + " " + QuotePart(part) + " is above 255";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ExplainAddressFormat(std::string_view text) {
  if (text.empty()) return "the text is empty";
  const auto dots = std::count(text.begin(), text.end(), '.');
  const std::size_t parts = static_cast<std::size_t>(dots) + 1;
  if (parts != kPartsInQuad) {
    return std::to_string(parts) + (parts == 1 ? " part" : " parts") + ", not 4";
  }
  for (std::size_t number = 1; number <= kPartsInQuad; ++number) {
    const std::size_t dot = text.find('.');
    if (auto reason = ExplainPart(text.substr(0, dot), number)) return reason;
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  }
  return std::nullopt;
}

}  // namespace orvelta
