#include "format/address_format_explanation.h"

#include <algorithm>
#include <cstddef>
#include <variant>
#include <vector>

#include "format/address_format.h"
#include "format/host_name_syntax.h"
#include "format/ip_address.h"
#include "format/quoted_part.h"

namespace orvelta {
namespace {

constexpr std::size_t kPartsInQuad = 4;
constexpr std::size_t kLongestOctet = 3;
constexpr int kHighestOctet = 255;
constexpr std::string_view kIpv6Reason =
    "an IPv6 address: this window checks IPv4 addresses; orvelta-check checks IPv6 too";
constexpr std::string_view kHostNameReason = "a host name, not an address";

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

// Characters a person cannot see on the screen, as they come at either end of a pasted
// address. "\r\n" comes before "\r" so that one Windows line break counts once.
struct Invisible {
  std::string_view bytes;
  const char* one;
  const char* many;
};
constexpr Invisible kInvisibles[] = {
    {"\r\n", "a line break", "line breaks"},
    {"\n", "a line break", "line breaks"},
    {"\r", "a line break", "line breaks"},
    {"\v", "a line break", "line breaks"},
    {"\f", "a line break", "line breaks"},
    {" ", "a blank", "blanks"},
    {"\t", "a blank", "blanks"},
    {"\xC2\xA0", "a no-break space", "no-break spaces"},
    {"\xE2\x80\x8B", "a zero-width space", "zero-width spaces"},
    {"\xEF\xBB\xBF", "a byte-order mark", "byte-order marks"},
};
// A run of more kinds than this is told as a whole rather than kind by kind.
constexpr std::size_t kLongestKindList = 3;

const Invisible* InvisibleAtFront(std::string_view text) {
  for (const Invisible& kind : kInvisibles) {
    if (text.substr(0, kind.bytes.size()) == kind.bytes) return &kind;
  }
  return nullptr;
}

const Invisible* InvisibleAtBack(std::string_view text) {
  for (const Invisible& kind : kInvisibles) {
    if (text.size() >= kind.bytes.size() &&
        text.substr(text.size() - kind.bytes.size()) == kind.bytes) {
      return &kind;
    }
  }
  return nullptr;
}

// Takes the invisible characters off one end of `text` and says what they were, such as
// "a line break" or "2 blanks and a line break", in the order they stand; "" when none.
std::string TakeInvisibles(std::string_view& text, bool from_front) {
  struct Run {
    const char* one;
    const char* many;
    std::size_t count;
  };
  std::vector<Run> runs;
  while (const Invisible* kind = from_front ? InvisibleAtFront(text) : InvisibleAtBack(text)) {
    if (from_front) {
      text.remove_prefix(kind->bytes.size());
    } else {
      text.remove_suffix(kind->bytes.size());
    }
    if (!runs.empty() && runs.back().one == kind->one) {
      ++runs.back().count;
    } else {
      runs.push_back({kind->one, kind->many, 1});
    }
  }
  if (!from_front) std::reverse(runs.begin(), runs.end());
  if (runs.size() > kLongestKindList) return "invisible characters";
  std::string said;
  for (const Run& run : runs) {
    if (!said.empty()) said += " and ";
    said += run.count == 1 ? std::string(run.one) : std::to_string(run.count) + " " + run.many;
  }
  return said;
}

bool IsIpv6Address(std::string_view text) {
  return std::holds_alternative<IpAddress>(ParseIpv6Address(text));
}

// A text in the dotted quad's shape (four parts, starting with a digit) is told by the
// IPv4 rule even where it could be a name: "1.2.3.x" is far likelier a slip than a host.
bool IsHostNameNotQuad(std::string_view text) {
  const bool quad_shaped =
      std::count(text.begin(), text.end(), '.') == 3 && !text.empty() && IsAsciiDigit(text.front());
  return !quad_shaped && LooksLikeHostName(text);
}

// What the text is when it is an address of another kind, a name, or an address with
// invisible characters around it; nullopt when it is none of those.
std::optional<std::string> ExplainWhatTheTextIs(std::string_view text) {
  std::string_view core = text;
  const std::string before = TakeInvisibles(core, true);
  const std::string after = TakeInvisibles(core, false);
  if (core.empty()) return std::nullopt;
  if (core.size() != text.size() && CheckAddressFormat(core)) {
    const std::string address(core);
    if (before.empty()) return after + " after " + address;
    if (after.empty()) return before + " before " + address;
    return before + " before and " + after + " after " + address;
  }
  if (IsIpv6Address(core)) return std::string(kIpv6Reason);
  if (IsHostNameNotQuad(core)) return std::string(kHostNameReason);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ExplainAddressFormat(std::string_view text) {
  if (text.empty()) return "the text is empty";
  if (CheckAddressFormat(text)) return std::nullopt;
  if (auto what = ExplainWhatTheTextIs(text)) return what;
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
