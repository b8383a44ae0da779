#include "format/address_format.h"

#include <gtest/gtest.h>

#include <string>

#include "format/consuming_address_format.h"

namespace orvelta {
namespace {

struct FormatCase {
  const char* text;
  bool passes;
  // What the caller's copy holds afterwards: the check cuts a part off per dot it
  // reaches, and stops cutting at the first part that fails.
  const char* left_over;
};

constexpr FormatCase kFormatCases[] = {
    // Bounds of every row of the length-by-value table.
    {"0.0.0.0", true, "0"},
    {"255.255.255.255", true, "255"},
    {"192.168.1.10", true, "10"},
    {"9.10.99.100", true, "100"},
    {"256.1.1.1", false, "1.1.1"},
    {"1.2.3.256", false, "256"},
    // Too few separators, or empty parts.
    {"1.2.3", false, "3"},
    {"1234", false, "1234"},
    {"", false, ""},
    {"1..2.3", false, "2.3"},
    {".1.2.3", false, "1.2.3"},
    {"1.2.3.", false, ""},
    // The fourth part is everything after the third dot.
    {"1.2.3.4.5", false, "4.5"},
    {"1.2.3.4.", false, "4."},
    {"1.2.3..", false, "."},
    // Leading zeros break the length-by-value rule.
    {"01.2.3.4", false, "2.3.4"},
    {"1.2.3.04", false, "04"},
    {"1.2.001.4", false, "4"},
    {"1.00.3.4", false, "3.4"},
    {"1.2.3.099", false, "099"},
    // Blanks, signs, points and other separators take a character but add no digit.
    {" ", false, " "},
    {" 1.2.3.4", false, "2.3.4"},
    {"1.2.3.4 ", false, "4 "},
    {"1.2.3.\t4", false, "\t4"},
    {"-1.2.3.4", false, "2.3.4"},
    {"+1.2.3.4", false, "2.3.4"},
    {"1.2.3.-0", false, "-0"},
    {"1,2,3,4", false, "1,2,3,4"},
    {"1.2.3.x", false, "x"},
    {"a.b.c.d", false, "b.c.d"},
    {"1.2.3.4\n", false, "4\n"},
    // Exponent, hexadecimal and octal forms are not numbers here.
    {"1e2.1.1.1", false, "1.1.1"},
    {"1.1.1.2E2", false, "2E2"},
    {"1.1.1.1d2", false, "1d2"},
    {"1.1.1.&HF", false, "&HF"},
    {"1.1.1.0x1", false, "0x1"},
    // Digits outside ASCII 0 to 9: full-width one, Arabic-Indic one, a full-width stop.
    {"\xEF\xBC\x91.2.3.4", false, "2.3.4"},
    {"1.2.3.\xD9\xA1", false, "\xD9\xA1"},
    {"1\xEF\xBC\x8E"
     "2.3.4.5",
     false, "3.4.5"},
};

TEST(CheckAddressFormat, JudgesAndConsumesItsArgument) {
  for (const FormatCase& c : kFormatCases) {
    std::string copy = c.text;
    EXPECT_EQ(ConsumeAddressFormat(copy), c.passes) << "text: \"" << c.text << '"';
    EXPECT_EQ(copy, c.left_over) << "text: \"" << c.text << '"';
    // The public check gives the same verdict and leaves the caller's text alone.
    const std::string typed = c.text;
    EXPECT_EQ(CheckAddressFormat(typed), c.passes) << "text: \"" << c.text << '"';
    EXPECT_EQ(typed, c.text);
  }
}

struct OctetCase {
  const char* part;
  bool passes;
};

constexpr OctetCase kOctetCases[] = {
    {"0", true},   {"9", true},    {"10", true},   {"99", true},    {"100", true},
    {"255", true}, {"", false},    {"256", false}, {"1000", false}, {"00", false},
    {"09", false}, {"000", false}, {"099", false}, {"-1", false},   {"1.", false},
    {"x", false},  {".", false},   {" ", false},   {"1e2", false},  {"2E2", false},
};

TEST(CheckOctet, AppliesTheLengthByValueRuleAndLeavesThePartAlone) {
  for (const OctetCase& c : kOctetCases) {
    const std::string part = c.part;
    EXPECT_EQ(CheckOctet(part), c.passes) << "part: \"" << c.part << '"';
    EXPECT_EQ(part, c.part);
  }
}

}  // namespace
}  // namespace orvelta
