#include "lookupd/ping/host_addresses.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "format/ip_address.h"
#include "lookupd/ping/checked_address.h"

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

// In a network namespace of its own, a child process routes whole ranges to lo, as a
// host answering for many addresses does, and asks about an address of each that no
// interface carries. Nothing is sent: the kernel is only asked for routes.
TEST(HostAddresses, HoldsAnAddressOwnedThroughALocalRoute) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    if (std::system("ip link set lo up && ip route add local 198.51.100.0/24 dev lo") != 0) {
      _exit(77);
    }
    const bool ipv6 = std::system("ip -6 route add local 2001:db8:5::/64 dev lo 2>/dev/null") == 0;
    // One bit for each answer that is wrong, so that the parent can say which.
    HostAddresses host;
    int wrong = 0;
    if (!host.Holds(*ParseIpAddress("198.51.100.77"))) wrong |= 1;
    if (host.Holds(*ParseIpAddress("203.0.113.77"))) wrong |= 2;
    if (!host.Holds(*ParseIpAddress("127.0.0.1"))) wrong |= 4;
    if (ipv6 && !host.Holds(*ParseIpAddress("2001:db8:5::9"))) wrong |= 8;
    if (ipv6 && host.Holds(*ParseIpAddress("2001:db8:6::9"))) wrong |= 16;
    _exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace with routes here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: 198.51.100.77 not held, 2: 203.0.113.77 held, "
                                       "4: 127.0.0.1 not held, 8: 2001:db8:5::9 not held, "
                                       "16: 2001:db8:6::9 held";
}

}  // namespace
}  // namespace orvelta
