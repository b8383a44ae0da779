#include "lookupd/public_address_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "lookupd/checked_address.h"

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

}  // namespace
}  // namespace orvelta
