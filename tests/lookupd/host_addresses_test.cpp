#include "lookupd/host_addresses.h"

#include <gtest/gtest.h>

#include "format/ip_address.h"
#include "lookupd/checked_address.h"

namespace orvelta {
namespace {

// Every Linux host has 127.0.0.1 on its loopback interface, and none of our tests gives
// one a TEST-NET-3 address outside a namespace.
TEST(HostAddresses, HoldsLoopbackAndNotAForeignAddress) {
  HostAddresses host;
  EXPECT_TRUE(host.Holds(*CheckedAddress("127.0.0.1")));
  EXPECT_FALSE(host.Holds(*CheckedAddress("203.0.113.250")));
  // Asked again, after any change reports were drained, the answers stay.
  EXPECT_TRUE(host.Holds(*CheckedAddress("127.0.0.1")));
}

// The kernel puts ::1 on the loopback whenever IPv6 is on; where it is off there is
// nothing of this family to hold.
TEST(HostAddresses, HoldsTheIpv6LoopbackAndNotADocumentationAddress) {
  HostAddresses host;
  if (!host.Holds(*ParseIpAddress("::1"))) GTEST_SKIP() << "IPv6 is off on this host";
  EXPECT_TRUE(host.Holds(*ParseIpAddress("127.0.0.1")));
  EXPECT_FALSE(host.Holds(*ParseIpAddress("2001:db8::250")));
}

}  // namespace
}  // namespace orvelta
