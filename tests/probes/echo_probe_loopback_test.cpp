// Real ICMP on loopback, through the same socket the app would open. Needs an ICMP
// socket: root (raw) or a group inside net.ipv4.ping_group_range (datagram).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "probes/hop_line.h"
#include "probes/hop_probe.h"
#include "probes/icmp_packet.h"
#include "probes/linux_echo_prober.h"
#include "tests/probes/fakes.h"

namespace orvelta {
namespace {

// The kernel answers 127.0.0.1 at any TTL.
TEST(LinuxEchoProberLoopbackTest, ProbeToLoopbackIsAnsweredAndWritesItsHopLine) {
  LinuxEchoProberSource source;
  std::unique_ptr<LinuxEchoProber> prober = source.OpenLinuxProber();
  if (prober == nullptr) {
    GTEST_SKIP() << "needs root: no ICMP socket could be opened (a datagram socket needs "
                    "group "
                 << getgid()
                 << " inside net.ipv4.ping_group_range, a raw one "
                    "root or CAP_NET_RAW)";
  }
  testing::FakeBoard board;
  std::string host_text;
  EchoReply reply{};
  EchoOptions options{};
  options.ttl = 1;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(SendHopProbe(*prober, inet_addr("127.0.0.1"), 32, host_text, reply, options,
                         board.trace, board),
            0);
  // An answer ends the wait: a probe never sits out its time-out once answered.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kEchoTimeout);
  EXPECT_EQ(host_text, "127.0.0.1");
  // The time is what was measured: on a loaded machine loopback can take 10 ms or more.
  const std::string first_line = FormatHopLine(1, reply.round_trip_ms, "127.0.0.1");
  EXPECT_EQ(board.trace.log, first_line);
  EXPECT_EQ(reply.status, kIcmpEchoReply);
  EXPECT_EQ(reply.data_size, 32);
  EXPECT_EQ(reply.data[0], 'a');

  // A second probe on the same socket is matched by its own sequence.
  ASSERT_EQ(SendHopProbe(*prober, inet_addr("127.0.0.1"), 32, host_text, reply, options,
                         board.trace, board),
            0);
  EXPECT_EQ(board.trace.log, first_line + FormatHopLine(1, reply.round_trip_ms, "127.0.0.1"));
}

}  // namespace
}  // namespace orvelta
