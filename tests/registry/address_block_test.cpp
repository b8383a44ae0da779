// Address and range texts as registries write them, and the prefixes that cover a
// range exactly.
#include "registry/address_block.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

TEST(AddressBlockTest, AddressTextsRoundTripInTheirShortForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // the first of two equal runs
      {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"2001:db8:1:1:1:1:0:1", "2001:db8:1:1:1:1:0:1"},  // a lone zero stays
      {"::", "::"},
      {"::ffff:198.51.100.1", "::ffff:c633:6401"},
  };
  for (const auto& [text, shown] : cases) {
    auto address = ParseBlockAddress(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(BlockAddressText(*address), shown);
  }
  for (const char* bad : {"", "203.0.113", "203.0.113.256", "1.2.3.4.5", "2001:db8::1::2", ":1",
                          "1:2:3:4:5:6:7:8:9", "2001:db8::g", "12345::", " 1.2.3.4"}) {
    EXPECT_FALSE(ParseBlockAddress(bad)) << bad;
  }
}

TEST(AddressBlockTest, RangesBecomeTheirExactPrefixes) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"203.0.113.0 - 203.0.113.255", {"203.0.113.0/24"}},
      {"203.0.113.0-203.0.113.0", {"203.0.113.0/32"}},
      {"198.51.100/24", {"198.51.100.0/24"}},
      {"198.51.100.1 - 198.51.100.6",
       {"198.51.100.1/32", "198.51.100.2/31", "198.51.100.4/31", "198.51.100.6/32"}},
      {"0.0.0.0 - 255.255.255.255", {"0.0.0.0/0"}},
      {"2001:db8::/32", {"2001:db8::/32"}},
      {"::/0", {"::/0"}},
      {"2001:db8:: - 2001:db8::2", {"2001:db8::/127", "2001:db8::2/128"}},
  };
  for (const auto& [text, prefixes] : cases) {
    auto range = ParseAddressRange(text);
    ASSERT_TRUE(range) << text;
    EXPECT_EQ(CoveringPrefixes(*range), prefixes) << text;
  }
  for (const char* bad : {"203.0.113.255 - 203.0.113.0", "203.0.113.1/24", "203.0.113.0/33",
                          "2001:db8::/129", "203.0.113.0 - 2001:db8::", "203.0.113.0", "/24"}) {
    EXPECT_FALSE(ParseAddressRange(bad)) << bad;
  }
}

// The worst case alternates prefix lengths down and up: at most twice the family's bits.
TEST(AddressBlockTest, TheWidestSplitStaysBounded) {
  auto range = ParseAddressRange(":: 1 - ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe");
  EXPECT_FALSE(range);  // blanks inside an address are no address
  range = ParseAddressRange("::1 - ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe");
  ASSERT_TRUE(range);
  EXPECT_EQ(CoveringPrefixes(*range).size(), 2u * 127u);
}

}  // namespace
}  // namespace orvelta
