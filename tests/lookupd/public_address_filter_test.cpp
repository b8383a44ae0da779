#include "lookupd/public_address_filter.h"

#include <gtest/gtest.h>

#include "lookupd/checked_address.h"

namespace orvelta {
namespace {

TEST(IsRefusedWhenPublic, RefusesLocalPrivateAndGroupAddresses) {
  for (const char* text : {"0.0.0.0", "0.1.2.3", "127.0.0.1", "127.255.255.254", "10.0.0.1",
                           "172.16.0.1", "172.31.255.255", "192.168.1.10", "169.254.0.1",
                           "224.0.0.1", "239.255.255.255", "255.255.255.255"}) {
    EXPECT_TRUE(IsRefusedWhenPublic(*CheckedAddress(text))) << text;
  }
}

TEST(IsRefusedWhenPublic, LetsOtherAddressesThrough) {
  for (const char* text :
       {"1.1.1.1", "9.255.255.255", "11.0.0.0", "172.15.255.255", "172.32.0.0", "192.167.255.255",
        "169.253.0.1", "198.51.100.7", "223.255.255.255", "240.0.0.1", "255.255.255.254"}) {
    EXPECT_FALSE(IsRefusedWhenPublic(*CheckedAddress(text))) << text;
  }
}

}  // namespace
}  // namespace orvelta
