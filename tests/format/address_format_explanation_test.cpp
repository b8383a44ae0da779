#include "format/address_format_explanation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "format/address_format.h"

namespace orvelta {
namespace {

using namespace std::string_view_literals;

bool PassesCheck(std::string_view text) { return CheckAddressFormat(text); }

// Typed text for failure messages, escaped by GoogleTest so odd bytes stay visible.
std::string Shown(std::string_view text) { return ::testing::PrintToString(std::string(text)); }

struct ExplanationCase {
  std::string_view text;  // a literal with "sv", so embedded NUL bytes are kept
  const char* reason;     // nullptr: the text passes
};

constexpr ExplanationCase kExplanationCases[] = {
    // Passing texts, with every bound of the length-by-value table.
    {"0.0.0.0"sv, nullptr},
    {"255.255.255.255"sv, nullptr},
    {"192.168.1.10"sv, nullptr},
    {"9.10.99.100"sv, nullptr},
    // The number of parts is told first, whatever the parts hold; every dot separates.
    {""sv, "the text is empty"},
    {"1234"sv, "1 part, not 4"},
    {"1,2,3,4"sv, "1 part, not 4"},
    {"1.2.3"sv, "3 parts, not 4"},
    {"01.2"sv, "2 parts, not 4"},
    {"1.2.3.4.5"sv, "5 parts, not 4"},
    {"1.2.3.4."sv, "5 parts, not 4"},
    {"1.2.3.."sv, "5 parts, not 4"},
    {"....."sv, "6 parts, not 4"},
    // Empty and blank parts, and blanks around or inside a part.
    {"1..2.3"sv, "part 2 is empty"},
    {".1.2.3"sv, "part 1 is empty"},
    {"1.2.3."sv, "part 4 is empty"},
    {"..."sv, "part 1 is empty"},
    {"1.2. \t.4"sv, "part 3 is blank"},
    {" 1.2.3.4"sv, "a blank before 1.2.3.4"},
    {"1.2.3.\t4"sv, "a blank before part 4"},
    {"1.2.3.4 "sv, "a blank after 1.2.3.4"},
    {"1.2 5.3.4"sv, "a blank inside part 2"},
    {" 01.2.3.4"sv, "a blank before part 1"},  // the stray blank, not the zero behind it
    // Signs and exponent forms.
    {"-1.2.3.4"sv, "part 1 \"-1\" has a sign"},
    {"+1.2.3.4"sv, "part 1 \"+1\" has a sign"},
    {"1.2.3.-0"sv, "part 4 \"-0\" has a sign"},
    {"1e2.1.1.1"sv, "part 1 \"1e2\" is in exponent form"},
    {"1.1.1.2E2"sv, "part 4 \"2E2\" is in exponent form"},
    {"1.1.1.1d2"sv, "part 4 \"1d2\" is in exponent form"},
    {"1.1.1.1e+2"sv, "part 4 \"1e+2\" is in exponent form"},
    // Characters other than the ASCII digits, quoted with odd bytes escaped.
    {"1.2.3.x"sv, "part 4 \"x\" has a character other than 0-9"},
    {"1.1.1.0x1"sv, "part 4 \"0x1\" has a character other than 0-9"},
    {"1.1.1.&HF"sv, "part 4 \"&HF\" has a character other than 0-9"},
    {"1.1.1.1e"sv, "part 4 \"1e\" has a character other than 0-9"},
    {"\xEF\xBC\x91.2.3.4"sv, "part 1 \"\\xEF\\xBC\\x91\" has a character other than 0-9"},
    {"1\xEF\xBC\x8E"
     "2.3.4.5"sv,
     "part 1 \"1\\xEF\\xBC\\x8E"
     "2\" has a character other than 0-9"},
    {"1.2.3.4\n\r"sv, "2 line breaks after 1.2.3.4"},
    {"1.2.3.4\0"sv, "part 4 \"4\\x00\" has a character other than 0-9"},
    {"1.2.3.4\x7F"sv, "part 4 \"4\\x7F\" has a character other than 0-9"},
    {"1.2.3.\"4\""sv, "part 4 \"\\\"4\\\"\" has a character other than 0-9"},
    {"1.2.3.4\\"sv, "part 4 \"4\\\\\" has a character other than 0-9"},
    // Leading zeros, length and value.
    {"01.2.3.4"sv, "part 1 \"01\" has a leading zero"},
    {"1.00.3.4"sv, "part 2 \"00\" has a leading zero"},
    {"1.2.001.4"sv, "part 3 \"001\" has a leading zero"},
    {"1.2.3.099"sv, "part 4 \"099\" has a leading zero"},
    {"0255.1.1.1"sv, "part 1 \"0255\" has a leading zero"},
    {"1000.1.1.1"sv, "part 1 \"1000\" is too long"},
    {"1.2.3.12345678901234567890"sv, "part 4 \"1234567890123456...\" is too long"},
    {"256.1.1.1"sv, "part 1 \"256\" is above 255"},
    {"1.2.999.4"sv, "part 3 \"999\" is above 255"},
    // Only the first broken part is told.
    {"1.256.01.x"sv, "part 2 \"256\" is above 255"},
    // What the text is, when it is not meant as a dotted quad.
    {"2001:db8::7"sv,
     "an IPv6 address: this window checks IPv4 addresses; orvelta-check checks IPv6 too"},
    {"::ffff:127.0.0.1\n"sv,
     "an IPv6 address: this window checks IPv4 addresses; orvelta-check checks IPv6 too"},
    {"www.example.org"sv, "a host name, not an address"},
    {" b\xC3\xBC"
     "cher.example\r\n"sv,
     "a host name, not an address"},
    {"localhost"sv, "a host name, not an address"},
    // Characters nobody sees around an address that would otherwise pass.
    {"127.0.0.1\n"sv, "a line break after 127.0.0.1"},
    {"127.0.0.1\r\n"sv, "a line break after 127.0.0.1"},
    {"127.0.0.1  \t"sv, "3 blanks after 127.0.0.1"},
    {"127.0.0.1 \n\n"sv, "a blank and 2 line breaks after 127.0.0.1"},
    {"\xEF\xBB\xBF"
     "127.0.0.1\xC2\xA0"sv,
     "a byte-order mark before and a no-break space after 127.0.0.1"},
    {"\t1.2.3.4\xE2\x80\x8B"sv, "a blank before and a zero-width space after 1.2.3.4"},
    {" \n \n1.2.3.4"sv, "invisible characters before 1.2.3.4"},
    // Invisible characters around a text that fails anyway are told by the rule.
    {"127.0.0.01\n"sv, "part 4 \"01\\n\" has a character other than 0-9"},
};

TEST(ExplainAddressFormat, NamesThePartAndTheRuleAndAgreesWithTheCheck) {
  for (const ExplanationCase& c : kExplanationCases) {
    const std::optional<std::string> reason = ExplainAddressFormat(c.text);
    if (c.reason == nullptr) {
      EXPECT_EQ(reason, std::nullopt) << "text: " << Shown(c.text);
    } else {
      EXPECT_EQ(reason, std::optional<std::string>(c.reason)) << "text: " << Shown(c.text);
    }
    EXPECT_EQ(PassesCheck(c.text), c.reason == nullptr) << "text: " << Shown(c.text);
  }
}

// The longest line quotes a part cut to 16 bytes, each escaped to four characters.
constexpr std::size_t kLongestReason = 120;

bool IsOnePrintableLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

TEST(ExplainAddressFormat, KeepsAHugePartOfOddBytesToOneShortLine) {
  std::string text = "1.2.3.";
  text.append(std::size_t{1} << 20, '\x01');
  const std::optional<std::string> reason = ExplainAddressFormat(text);
  ASSERT_TRUE(reason.has_value());
  std::string sixteen_escaped;
  for (int i = 0; i < 16; ++i) sixteen_escaped += "\\x01";
  EXPECT_EQ(*reason, "part 4 \"" + sixteen_escaped + "...\" has a character other than 0-9");
  EXPECT_LE(reason->size(), kLongestReason);
}

// Near-addresses: mostly four parts, each either a good octet or one with a typical slip,
// then now and again a byte changed, dropped or added anywhere. The generator draws raw
// numbers from mt19937, whose sequence the standard fixes, so every platform sees the same
// texts.
class NearAddressMaker {
 public:
  explicit NearAddressMaker(std::uint32_t seed) : engine_(seed) {}

  std::string Next() {
    const std::size_t parts = Below(10) < 8 ? 4 : Below(7);
    std::string text;
    for (std::size_t i = 0; i < parts; ++i) {
      if (i > 0) text += '.';
      text += Part();
    }
    if (Below(8) == 0) Damage(text);
    return text;
  }

 private:
  std::size_t Below(std::size_t bound) { return engine_() % bound; }

  char OddByte() {
    static constexpr std::string_view kOdd = " \t\n\r\0+-eEdDxX,&\"\\\x7F\x80\xBC\xEF\xFF"sv;
    return Below(4) == 0 ? static_cast<char>(Below(256)) : kOdd[Below(kOdd.size())];
  }

  std::string Digits(std::size_t count) {
    std::string digits;
    for (std::size_t i = 0; i < count; ++i) digits += static_cast<char>('0' + Below(10));
    return digits;
  }

  std::string Part() {
    switch (Below(32)) {
      case 0:
        return std::string("0") + Digits(Below(4));  // leading zeros
      case 1:
        return std::string(1, "+-"[Below(2)]) + Digits(1 + Below(3));
      case 2:
        return std::string(" ") + std::to_string(Below(256));  // blank before
      case 3:
        return std::to_string(Below(256)) + " ";  // blank after
      case 4:
        return std::to_string(256 + Below(744));  // just above
      case 5:
        return Digits(Below(40));  // any length, empty too
      case 6:
        return Digits(1 + Below(2)) + "eEdD"[Below(4)] + Digits(1 + Below(2));
      case 7: {  // an odd byte anywhere
        std::string part = std::to_string(Below(256));
        part.insert(Below(part.size() + 1), 1, OddByte());
        return part;
      }
      default:
        return std::to_string(Below(256));  // a good octet, 3 in 4
    }
  }

  void Damage(std::string& text) {
    const std::size_t at = Below(text.size() + 1);
    switch (Below(3)) {
      case 0:
        text.insert(at, 1, Below(2) == 0 ? '.' : OddByte());
        break;
      case 1:
        if (at < text.size()) text.erase(at, 1);
        break;
      default:
        if (at < text.size()) text[at] = OddByte();
        break;
    }
  }

  std::mt19937 engine_;
};

TEST(ExplainAddressFormat, AgreesWithTheCheckOnManyNearAddresses) {
  constexpr int kTexts = 100'000;
  constexpr int kFaultsShown = 10;
  NearAddressMaker maker(20261213);
  int passing = 0;
  int faults = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = maker.Next();
    const std::optional<std::string> reason = ExplainAddressFormat(text);
    const bool passes = PassesCheck(text);
    passing += passes;
    const bool agrees = passes == !reason.has_value();
    const bool readable =
        !reason || (IsOnePrintableLine(*reason) && reason->size() <= kLongestReason);
    if ((!agrees || !readable) && ++faults <= kFaultsShown) {
      ADD_FAILURE() << "text: " << Shown(text) << " check: " << passes
                    << " reason: " << Shown(reason.value_or("(none)"));
    }
  }
  EXPECT_EQ(faults, 0);
  // Both verdicts must be common, or the set would test only one side of the rule.
  EXPECT_GT(passing, kTexts / 20);
  EXPECT_LT(passing, kTexts - kTexts / 20);
}

}  // namespace
}  // namespace orvelta
