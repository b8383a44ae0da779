/*
 * Checks how IP address text is read and printed. ParseIpv6Address gives either an IpAddress or a
 * reason string, ParseIpAddress gives an optional address of either family, and ToText prints one
 * canonical form. Each canonical case is read back through ParseIpAddress, so printing and reading
 * must agree. Each reason case must be refused by both readers. Ipv4OfMapped must unwrap only the
 * ::ffff:0:0/96 range.
 */
#include "format/ip_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvelta {
namespace {

// Every typed form lands on one address, printed one way.
struct CanonicalCase {
  std::string_view typed;
  std::string_view printed;
};

// In "2001:0:0:1:0:0:0:1" the zero runs are 2 and 3 groups long, and the longer one becomes "::".
// In "2001:db8:0:0:1:0:0:1" both runs are 2 long, so the first one does. A lone trailing zero
// group prints as "0", not "::".
constexpr CanonicalCase kCanonicalCases[] = {
    {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
    {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
    {"::", "::"},
    {"::1", "::1"},
    {"1::", "1::"},
    // A single zero group stays; the longest run wins, then the first of equal runs.
    {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
    {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
    {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
    {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
    {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
    // A dotted quad in the last 32 bits; only an IPv4-mapped address prints one.
    {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
    {"0:0:0:0:0:FFFF:C000:0201", "::ffff:192.0.2.1"},
    {"::192.0.2.1", "::c000:201"},
    {"64:ff9b::198.51.100.7", "64:ff9b::c633:6407"},
    {"1:2:3:4:5:6:0.0.0.0", "1:2:3:4:5:6::"},
    // A zone on a link-local address is kept as typed.
    {"FE80::1%eth0", "fe80::1%eth0"},
    {"febf::1%2", "febf::1%2"},
};

TEST(IpAddress, ReadsEveryTextFormAndPrintsTheCanonicalOne) {
  for (const CanonicalCase& c : kCanonicalCases) {
    const auto parsed = ParseIpv6Address(c.typed);
    // On failure the message shows the reason string, so a broken case tells why it was refused.
    ASSERT_TRUE(std::holds_alternative<IpAddress>(parsed))
        << c.typed << ": " << std::get<std::string>(parsed);
    const IpAddress& address = std::get<IpAddress>(parsed);
    EXPECT_EQ(address.ToText(), c.printed) << c.typed;
    EXPECT_EQ(address.Family(), AddressFamily::kIpv6);
    // Round trip: the printed text must parse to an address equal to the one it came from.
    EXPECT_EQ(ParseIpAddress(c.printed), address) << "the printed form reads back";
  }
}

struct ReasonCase {
  std::string_view typed;
  std::string_view reason;
};

constexpr ReasonCase kReasonCases[] = {
    {"", "the text is empty"},
    {"1:2:3:4:5:6:7:8:9", "group 9 is one too many"},
    {"1:2:3:4:5:6:7:8:9:10", "groups 9 to 10 are 2 too many"},
    {"1:2:3:4:5:6:7:1.2.3.4", "group 9 is one too many"},
    {"2001:db8::12345", "\"12345\" has more than 4 hex digits"},
    {"2001:db8::g", "group 3 \"g\" has a character other than 0-9 and a-f"},
    {"2001:db8::1 ", "group 3 \"1 \" has a character other than 0-9 and a-f"},
    {"1::2::3", "\"::\" appears more than once"},
    {"1:::2", "\":::\" has a colon too many"},
    {":1:2:3:4:5:6:7", "a single \":\" at the start"},
    {"1:2:3:4:5:6:7:", "a single \":\" at the end"},
    {"1:2:3:4:5:6:7", "7 groups, not 8, and no \"::\" to stand for the rest"},
    {"1:2:3:4::5:6:7:8", "\"::\" stands for at least one zero group, but 8 groups are given"},
    {"2001:db8", "2 groups, not 8, and no \"::\" to stand for the rest"},
    {"www.example.org", "no \":\": an IPv6 address has 8 groups"},
    {"::1.2.3.4:5", "the IPv4 part \"1.2.3.4\" may only stand last"},
    {"::1.2.3.256", "the IPv4 part \"1.2.3.256\": part 4 \"256\" is above 255"},
    {"::01.2.3.4", "the IPv4 part \"01.2.3.4\": part 1 \"01\" has a leading zero"},
    {"2001:db8::1%eth0", "a zone belongs only on a link-local address (fe80::/10)"},
    {"fe80::1%", "the zone after \"%\" is empty"},
    {"fe80::1%eth0\n", "the zone \"eth0\\n\" has a character other than a-z, 0-9, ., _ and -"},
    {"fe80::1%abcdefghijklmnop", "the zone \"abcdefghijklmnop\" is longer than 15 characters"},
};

TEST(IpAddress, NamesTheRuleAnIpv6TextBreaks) {
  for (const ReasonCase& c : kReasonCases) {
    const auto parsed = ParseIpv6Address(c.typed);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.typed;
    EXPECT_EQ(std::get<std::string>(parsed), c.reason) << c.typed;
    // The general reader must refuse every text the IPv6 reader names a reason for.
    EXPECT_FALSE(ParseIpAddress(c.typed)) << c.typed;
  }
}

TEST(IpAddress, ReadsIpv4ByTheIpFormatRuleOnly) {
  const auto quad = ParseIpAddress("198.51.100.7");
  ASSERT_TRUE(quad);
  EXPECT_EQ(quad->Family(), AddressFamily::kIpv4);
  // The first octet sits in the high byte: 0xC6 is 198, 0x33 is 51, 0x64 is 100 and 0x07 is 7.
  EXPECT_EQ(quad->Ipv4Value(), 0xC6336407u);
  EXPECT_EQ(quad->ToText(), "198.51.100.7");
  EXPECT_EQ(IpAddress::Ipv4(0xFFFFFFFFu).ToText(), "255.255.255.255");
  // A leading zero, only three parts, a leading blank and an exponent form each break the IPv4
  // format rule.
  for (const std::string_view refused :
       {"198.51.100.07", "198.51.100", " 198.51.100.7", "1e2.1.1.1"}) {
    EXPECT_FALSE(ParseIpAddress(refused)) << refused;
  }
}

// Only ::ffff:0:0/96 stands for an IPv4 address to probe; the other forms that carry one
// (IPv4-compatible, NAT64) are addresses of their own.
TEST(IpAddress, FindsTheIpv4AddressOfAMappedOneOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::string> ipv4;
  };
  // Every text must parse, so a nullopt here means not mapped, never unreadable. "C633:64FF"
  // carries 198.51 and 100.255, and a nonzero group before ffff puts "1::ffff:..." outside the
  // range.
  const Case cases[] = {
      {"::ffff:127.0.0.1", "127.0.0.1"},    {"0:0:0:0:0:FFFF:C633:64FF", "198.51.100.255"},
      {"::ffff:0.0.0.0", "0.0.0.0"},        {"::127.0.0.1", std::nullopt},
      {"::fffe:127.0.0.1", std::nullopt},   {"1::ffff:127.0.0.1", std::nullopt},
      {"64:ff9b::127.0.0.1", std::nullopt}, {"::1", std::nullopt},
      {"127.0.0.1", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<IpAddress> address = ParseIpAddress(c.text);
    ASSERT_TRUE(address) << c.text;
    const std::optional<IpAddress> ipv4 = Ipv4OfMapped(*address);
    EXPECT_EQ(ipv4 ? std::optional<std::string>(ipv4->ToText()) : std::nullopt, c.ipv4) << c.text;
  }
}

}  // namespace
}  // namespace orvelta
