// The trace over ICMPv6 against the same trace over IPv4, through the dual-stack network
// of namespaces (tests/netns/topology.sh): each layout (answering destination, silent
// hop, unreachable destination) must give the same verdict, attempts and hops in both
// families, over the datagram socket and over the raw fallback. Run as root, the program
// builds the network, runs itself in the client namespace and removes the network;
// otherwise every case skips.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "probes/linux_echo_prober.h"
#include "probes/reverse_lookup.h"
#include "probes/system_resolver.h"
#include "probes/trace_route.h"
#include "tests/netns/netns_fixture.h"
#include "tests/probes/fakes.h"
#include "tests/support/ctest_outcome.h"

namespace orvelta {
namespace {

using testing::FakeBoard;

// One host of the network in each family.
struct Host {
  const char* ipv4;
  const char* ipv6;
  const char* Of(AddressFamily family) const {
    return family == AddressFamily::kIpv4 ? ipv4 : ipv6;
  }
};

constexpr Host kRouter1{"198.51.100.1", "2001:db8:1::1"};
constexpr Host kRouter2{"198.51.100.6", "2001:db8:2::2"};
constexpr Host kReachable{"203.0.113.2", "2001:db8:3::2"};
constexpr Host kBehindSilentRouter{"203.0.113.10", "2001:db8:5::2"};
constexpr Host kUnreachable{"203.0.113.5", "2001:db8:7::5"};

enum class Socket { kDatagram, kRawFallback };

std::string SocketName(const ::testing::TestParamInfo<Socket>& info) {
  return info.param == Socket::kDatagram ? "Datagram" : "RawFallback";
}

// A hop as the trace logs it: TTL, who answered and whether it said unreachable.
struct Hop {
  int ttl;
  Host host;
  bool unreachable = false;
};

// One layout, as IPv4 gives it.
struct Layout {
  const char* name;
  Host target;
  std::vector<std::int16_t> attempts;
  std::vector<Hop> hops;
  const char* verdict;
  TraceEnd end;
};

// The answered hops of a trace as "ttl host[ unreachable]", from the records and from
// the trace log (whose times vary, so they are checked for form only).
std::vector<std::string> AnsweredHops(const TraceState& trace) {
  std::vector<std::string> hops;
  for (const HopRecord& record : trace.hops)
    if (record.answered)
      hops.push_back(std::to_string(record.ttl) + " " + record.host +
                     (record.unreachable ? " unreachable" : ""));
  return hops;
}

std::vector<std::string> LoggedHops(const std::string& trace_log) {
  std::vector<std::string> hops;
  std::size_t start = 0;
  for (std::size_t end; (end = trace_log.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    const std::string line = trace_log.substr(start, end - start);
    if (!line.starts_with("Hop #\t")) continue;
    const std::size_t ttl_end = line.find('\t', 6);
    const std::size_t time_end = line.find('\t', ttl_end + 1);
    const std::string time = line.substr(ttl_end + 1, time_end - ttl_end - 1);
    const bool time_ok = time == "*" || time.ends_with(" ms");
    hops.push_back(time_ok ? line.substr(6, ttl_end - 6) + " " + line.substr(time_end + 1)
                           : "malformed: " + line);
  }
  return hops;
}

class TraceRouteFamiliesTest : public ::testing::TestWithParam<Socket> {
 protected:
  void SetUp() override {
    const std::string reason = testing::TopologySkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    // One sysctl governs the datagram sockets of both families: everyone may, or no one
    // may (then the datagram socket is refused and the prober falls back to raw).
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << (GetParam() == Socket::kDatagram ? "0 2147483647" : "1 0");
    range.close();
    ASSERT_TRUE(range) << "could not set net.ipv4.ping_group_range";
  }

  // Traces the layout's target in `family` and checks all of it against the layout.
  void ExpectLayout(const Layout& layout, AddressFamily family) {
    SCOPED_TRACE(std::string(layout.name) + (family == AddressFamily::kIpv4 ? " IPv4" : " IPv6"));
    FakeBoard board;
    board.address_text = layout.target.Of(family);
    LinuxEchoProberSource source;
    testing::Trace(board, SystemSockets(), source);
    EXPECT_EQ(source.LastOpenedKind(),
              GetParam() == Socket::kDatagram ? IcmpSocketKind::kDatagram : IcmpSocketKind::kRaw);
    EXPECT_TRUE(board.notices.empty());

    std::vector<std::string> expected_records;
    std::vector<std::string> expected_lines;
    for (const Hop& hop : layout.hops) {
      const std::string line = std::to_string(hop.ttl) + " " + hop.host.Of(family);
      expected_lines.push_back(line);
      expected_records.push_back(line + (hop.unreachable ? " unreachable" : ""));
    }
    EXPECT_EQ(board.trace.attempts, layout.attempts);
    EXPECT_EQ(AnsweredHops(board.trace), expected_records);
    EXPECT_EQ(LoggedHops(board.trace.log), expected_lines);
    EXPECT_TRUE(board.trace.log.starts_with("Tracing Route to " + board.address_text +
                                            ":\r\n\r\nHop #\t1\t"));
    EXPECT_EQ(board.tracert_status, layout.verdict);
    EXPECT_EQ(board.trace.end, layout.end);
  }
};

TEST_P(TraceRouteFamiliesTest, EachLayoutTracesAlikeInBothFamilies) {
  const Layout layouts[] = {
      {"answering destination",
       kReachable,
       {1, 2, 3},
       {{1, kRouter1}, {2, kRouter2}, {3, kReachable}},
       "Passed",
       TraceEnd::kDestinationReached},
      {"destination behind a silent hop",
       kBehindSilentRouter,
       {1, 2, 2, 2, 2, 3},
       {{1, kRouter1}, {3, kBehindSilentRouter}},
       "Passed",
       TraceEnd::kDestinationReached},
      // The last router answers every TTL from 2 on, so the early rule decides at the
      // 5th attempt.
      {"destination the last router cannot reach",
       kUnreachable,
       {1, 2, 3, 4, 5},
       {{1, kRouter1}, {2, kRouter2, true}, {3, kRouter2, true}, {4, kRouter2, true}},
       "Passed",
       TraceEnd::kTwoOfFourAnswered},
  };
  for (const Layout& layout : layouts) {
    ExpectLayout(layout, AddressFamily::kIpv4);
    ExpectLayout(layout, AddressFamily::kIpv6);
  }
}

// A typed form other than the canonical one still ends at the destination, whose
// answers are written canonically.
TEST_P(TraceRouteFamiliesTest, UncompressedUpperCaseTextReachesTheDestination) {
  FakeBoard board;
  board.address_text = "2001:0DB8:0003:0000:0000:0000:0000:0002";
  LinuxEchoProberSource source;
  testing::Trace(board, SystemSockets(), source);
  EXPECT_EQ(board.trace.attempts, (std::vector<std::int16_t>{1, 2, 3}));
  EXPECT_EQ(LoggedHops(board.trace.log),
            (std::vector<std::string>{"1 2001:db8:1::1", "2 2001:db8:2::2", "3 2001:db8:3::2"}));
  EXPECT_TRUE(board.trace.log.ends_with("\r\n\r\nTrace Route Complete"));
  EXPECT_EQ(board.tracert_status, "Passed");
}

INSTANTIATE_TEST_SUITE_P(Sockets, TraceRouteFamiliesTest,
                         ::testing::Values(Socket::kDatagram, Socket::kRawFallback), SocketName);

TEST(ReverseLookupFamiliesTest, PtrNamesAndNxdomainInBothFamilies) {
  const std::string reason = testing::TopologySkipReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  struct Case {
    const char* address;
    const char* name;
    const char* failure;
  };
  const Case cases[] = {
      {"198.51.100.1", "router1.orvelta.test", ""},
      {"2001:db8:1::1", "router1.orvelta.test", ""},
      {"2001:db8:3::2", "destination.orvelta.test", ""},
      {"203.0.113.10", "", "no reverse record for 203.0.113.10"},
      {"2001:db8:5::2", "", "no reverse record for 2001:db8:5::2"},
  };
  for (const auto& [address, name, failure] : cases) {
    SCOPED_TRACE(address);
    FakeBoard board;
    SystemResolver resolver;
    const HostLookup lookup = LookUpHostName(address, resolver, SystemSockets(), board);
    EXPECT_EQ(lookup.name, name);
    EXPECT_EQ(lookup.failure, failure);
    EXPECT_TRUE(board.notices.empty());
  }
}

}  // namespace
}  // namespace orvelta

int main(int argc, char** argv) {
  orvelta::testing::EnterTopologyOrContinue(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return orvelta::testing::RunAllTestsForCTest();
}
