#include "lookupd/ping/public_address_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <variant>

#include "format/ip_address.h"
#include "lookupd/ping/checked_address.h"
#include "lookupd/ping/ipv6_special_purpose.h"

namespace orvelta {
namespace {

std::uint32_t Network(std::uint32_t host_order) { return htonl(host_order); }

// Each block is checked at its first and last address, against the table itself, so that
// an entry cannot be shadowed by a wrong prefix or a wrong order.
TEST(IsRefusedWhenPublic, EachBlockAnswersAsTheRegistrySaysAtBothEnds) {
  for (const SpecialPurposeBlock& block : SpecialPurposeBlocks()) {
    const auto size_less_one =
        static_cast<std::uint32_t>((std::uint64_t{1} << (32 - block.prefix_bits)) - 1);
    for (std::uint32_t address : {block.first, block.first + size_less_one}) {
      // A /24 holding reachable /32s: its ends are its own.
      EXPECT_EQ(IsRefusedWhenPublic(Network(address)), !block.globally_reachable)
          << block.name << " (" << block.rfc << ")";
    }
  }
}

TEST(IsRefusedWhenPublic, NamedExamples) {
  for (const char* text :
       {"0.0.0.0",         "0.1.2.3",     "127.0.0.1",       "10.0.0.1",        "172.31.255.255",
        "192.168.1.10",    "169.254.0.1", "100.64.0.1",      "100.127.255.255", "192.0.0.1",
        "192.0.0.255",     "192.0.2.1",   "198.18.0.1",      "198.19.255.255",  "198.51.100.7",
        "203.0.113.200",   "240.0.0.1",   "255.255.255.254", "224.0.0.1",       "239.255.255.255",
        "255.255.255.255", "192.88.99.1"}) {
    EXPECT_TRUE(IsRefusedWhenPublic(*CheckedAddress(text))) << text;
  }
  for (const char* text : {"1.1.1.1", "9.255.255.255", "11.0.0.0", "100.63.255.255", "100.128.0.0",
                           "172.15.255.255", "172.32.0.0", "192.0.0.9", "192.0.0.10", "192.0.1.0",
                           "192.31.196.1", "198.17.255.255", "198.20.0.0", "223.255.255.255"}) {
    EXPECT_FALSE(IsRefusedWhenPublic(*CheckedAddress(text))) << text;
  }
}

IpAddress Ipv6(std::string_view text) { return std::get<IpAddress>(ParseIpv6Address(text)); }

// The last address of a block: its first with every host bit set.
Ipv6Bytes LastOf(const Ipv6SpecialPurposeBlock& block) {
  Ipv6Bytes last = block.first;
  for (int bit = block.prefix_bits; bit < 128; ++bit) {
    last[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
  }
  return last;
}

bool Holds(const Ipv6SpecialPurposeBlock& block, const Ipv6Bytes& address) {
  return address >= block.first && address <= LastOf(block);
}

// As for IPv4: both ends of every block, against the table itself, except an end that a
// more specific entry holds (2001::/23 starts with Teredo's 2001::/32). Only the table is
// asked here; the IPv4 address inside Teredo and 6to4 is the next test's.
TEST(IsRefusedWhenPublic, EachIpv6BlockAnswersAsTheRegistrySaysAtBothEnds) {
  const auto blocks = Ipv6SpecialPurposeBlocks();
  for (const Ipv6SpecialPurposeBlock& block : blocks) {
    for (const Ipv6Bytes& address : {block.first, LastOf(block)}) {
      const bool shadowed = std::any_of(blocks.begin(), blocks.end(), [&](const auto& other) {
        return other.prefix_bits > block.prefix_bits && Holds(other, address);
      });
      if (shadowed) continue;
      EXPECT_EQ(IsRefusedIpv6Block(address), !block.globally_reachable)
          << block.name << " (" << block.rfc << ") at " << IpAddress::Ipv6(address).ToText();
    }
  }
}

TEST(IsRefusedWhenPublic, Ipv6NamedExamplesAndEveryFormWithAnIpv4AddressInside) {
  for (const char* text : {
           "::",
           "::1",
           "fe80::1",
           "febf:ffff::1",
           "fc00::1",
           "fdff::1",
           "2001:db8::7",
           "3fff::1",
           "2001:2::1",
           "100::1",
           "2001:10::1",
           "5f00::1",
           "ff02::1",
           "ff0e::1",
           "2001::1",
           "2001:1::4",
           // The loopback, a private, a documentation and the broadcast address, inside.
           "::ffff:127.0.0.1",
           "::ffff:10.0.0.1",
           "::127.0.0.1",
           "::198.51.100.7",
           "64:ff9b::127.0.0.1",
           "64:ff9b::a00:1",
           "64:ff9b:1:7f00:1::",
           "2002:7f00:1::1",
           "2002:c0a8:10a::",
           "2001:0:7f00:1::",                       // Teredo server 127.0.0.1
           "2001:0:4136:e378:8000:63bf:80ff:fffe",  // Teredo client 127.0.0.1
           // A mapped documentation address, and the deprecated forms no public host
           // holds, whatever they carry inside.
           "::ffff:198.51.100.9",
           "::8.8.8.8",
           "::1:2",
           "fec0::1",
           "feff:ffff::1",
       }) {
    EXPECT_TRUE(IsRefusedWhenPublic(Ipv6(text))) << text;
  }
  for (const char* text :
       {"2001:4860::1", "2a00:1450::1", "2001:1::1", "2001:20::1", "64:ff9b::8.8.8.8",
        "::ffff:8.8.8.8", "::ffff:1.1.1.1", "::ffff:192.0.0.9", "2002:808:808::1",
        "2001:0:4136:e378:8000:63bf:f7f7:f7f7"}) {
    EXPECT_FALSE(IsRefusedWhenPublic(Ipv6(text))) << text;
  }
  EXPECT_TRUE(IsRefusedWhenPublic(*ParseIpAddress("127.0.0.1")));
  EXPECT_FALSE(IsRefusedWhenPublic(*ParseIpAddress("1.1.1.1")));
}

}  // namespace
}  // namespace orvelta
