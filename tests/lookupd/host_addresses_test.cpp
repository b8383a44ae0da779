#include "lookupd/host_addresses.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvelta
