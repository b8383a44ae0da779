/*
 * Tests ReceiveBufferNotice, which compares the receive buffer asked for a socket with the size
 * granted. It returns a one-line warning only when less was granted.
 */
#include "lookupd/ping/receive_buffer.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

// 4194304 bytes is 4096 KiB and 212992 is 208 KiB. An equal or larger grant gives an empty string,
// and one byte short already gives a notice.
TEST(ReceiveBufferNotice, SaysWhatToSetOnlyWhenLessWasGranted) {
  EXPECT_EQ(ReceiveBufferNotice("raw ICMP socket", 4194304, 212992),
            "orvelta-lookupd: the raw ICMP socket's receive buffer is 208 KiB, not the 4096 KiB "
            "asked, so answers that arrive in a burst may be dropped; set sysctl "
            "net.core.rmem_max=4194304 or give the service CAP_NET_ADMIN\n");
  EXPECT_EQ(ReceiveBufferNotice("raw ICMPv6 socket", 4194304, 4194304), "");
  EXPECT_EQ(ReceiveBufferNotice("raw ICMPv6 socket", 4194304, 8388608), "");
  EXPECT_NE(ReceiveBufferNotice("raw ICMPv6 socket", 4194304, 4194303), "");
}

}  // namespace
}  // namespace orvelta
