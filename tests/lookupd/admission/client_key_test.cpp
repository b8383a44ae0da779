/*
 * Tests the admission address helpers against fixed cases. ClientKey keeps an IPv4 client as its
 * plain address, also when it is written IPv4-mapped, keys an IPv6 client by a lowercase
 * compressed prefix of the given length, and returns unparsable text unchanged. CoveringPrefixKey
 * gives a /24 or a /48, and empty text when the address fails to parse. ForwardedClient keeps only
 * the last entry of the list, and gives nothing when that entry fails to parse.
 */
#include "lookupd/admission/client_key.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

TEST(ClientKey, KeysIpv4ByAddressAndIpv6ByPrefix) {
  struct Case {
    const char* address;
    int prefix;
    const char* key;
  };
  // For /61 the fourth group, 0x0002, keeps only its top 13 bits, which are all zero, so the set
  // bit is cut off and the key has the same digits as the /56 one.
  const Case cases[] = {
      {"127.0.0.9", 64, "127.0.0.9"},
      {"::ffff:127.0.0.9", 64, "127.0.0.9"},
      {"2001:DB8:1:2:aaaa::1", 64, "2001:db8:1:2::/64"},
      {"2001:db8:1:2:bbbb:0:0:7", 64, "2001:db8:1:2::/64"},
      {"2001:db8:1:2:bbbb::7", 128, "2001:db8:1:2:bbbb::7/128"},
      {"2001:db8:1:2:bbbb::7", 56, "2001:db8:1::/56"},
      {"2001:db8:1:2:bbbb::7", 61, "2001:db8:1::/61"},
      {"::1", 64, "::/64"},
      {"not an address", 64, "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientKey(c.address, c.prefix), c.key) << c.address;
}

TEST(ClientAddressText, WritesTheCanonicalForm) {
  EXPECT_EQ(ClientAddressText("2001:0DB8:0000:0000:0000:0000:0000:0001"), "2001:db8::1");
  EXPECT_EQ(ClientAddressText("2001:db8:0:0:1:0:0:1"), "2001:db8::1:0:0:1");
  EXPECT_EQ(ClientAddressText("::ffff:198.51.100.7"), "198.51.100.7");
  EXPECT_EQ(ClientAddressText("127.0.0.1"), "127.0.0.1");
}

TEST(CoveringPrefixKey, IsTheSitesPrefix) {
  EXPECT_EQ(CoveringPrefixKey("198.51.100.77"), "198.51.100.0/24");
  EXPECT_EQ(CoveringPrefixKey("::ffff:203.0.113.250"), "203.0.113.0/24");
  EXPECT_EQ(CoveringPrefixKey("2001:db8:1:2:3::9"), "2001:db8:1::/48");
  EXPECT_EQ(CoveringPrefixKey("not an address"), "");
}

TEST(ForwardedClient, TakesTheEntryTheTrustedProxyAdded) {
  EXPECT_EQ(ForwardedClient("198.51.100.7"), "198.51.100.7");
  EXPECT_EQ(ForwardedClient("10.0.0.1, 203.0.113.9"), "203.0.113.9");  // the first is claimed
  EXPECT_EQ(ForwardedClient("2001:DB8::0:1"), "2001:db8::1");
  EXPECT_EQ(ForwardedClient("203.0.113.9, evil"), "");
  EXPECT_EQ(ForwardedClient(""), "");
}

}  // namespace
}  // namespace orvelta
