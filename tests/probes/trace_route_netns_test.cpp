// The real prober, trace and lookup over a routed network of namespaces (see
// tests/netns/topology.sh for the addresses). Run as root, the program builds the
// network, runs itself in the client namespace and removes the network; otherwise
// every case skips.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "probes/linux_echo_prober.h"
#include "probes/reverse_lookup.h"
#include "probes/system_resolver.h"
#include "probes/trace_route.h"
#include "tests/netns/netns_fixture.h"
#include "tests/probes/fakes.h"
#include "tests/support/ctest_outcome.h"

extern char** environ;

namespace orvelta {
namespace {

using testing::FakeBoard;

constexpr char kReachable[] = "203.0.113.2";
constexpr char kBehindSilentRouter[] = "203.0.113.10";
constexpr char kBlackHole[] = "203.0.113.13";
constexpr char kRouter1[] = "198.51.100.1";
constexpr char kRouter2[] = "198.51.100.6";

enum class Socket { kDatagram, kRawFallback };

std::string SocketName(const ::testing::TestParamInfo<Socket>& info) {
  return info.param == Socket::kDatagram ? "Datagram" : "RawFallback";
}

// The trace log's hop lines as "ttl host" pairs; times vary, so they are only checked
// for form.
std::vector<std::string> HopsOf(const std::string& trace_log) {
  std::vector<std::string> hops;
  std::size_t start = 0;
  for (std::size_t end; (end = trace_log.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    const std::string line = trace_log.substr(start, end - start);
    if (!line.starts_with("Hop #\t")) continue;
    // "Hop #", TTL, time, host
    std::vector<std::string> fields;
    for (std::size_t from = 0, tab; from <= line.size(); from = tab + 1) {
      tab = line.find('\t', from);
      if (tab == std::string::npos) tab = line.size();
      fields.push_back(line.substr(from, tab - from));
    }
    const bool time_ok = fields.size() == 4 && (fields[2] == "*" || fields[2].ends_with(" ms"));
    hops.push_back(time_ok ? fields[1] + " " + fields[3] : "malformed: " + line);
  }
  return hops;
}

std::vector<std::int16_t> Items(std::initializer_list<std::int16_t> ttls) { return ttls; }

// A `ping -f` toward one address for as long as this object lives.
class FloodPing {
 public:
  explicit FloodPing(const char* address) {
    std::string target = address;
    char program[] = "ping";
    char flood[] = "-f";
    char quiet[] = "-q";
    char* arguments[] = {program, flood, quiet, target.data(), nullptr};
    if (posix_spawnp(&pid_, "ping", nullptr, nullptr, arguments, environ) != 0) pid_ = -1;
  }
  ~FloodPing() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  FloodPing(const FloodPing&) = delete;
  FloodPing& operator=(const FloodPing&) = delete;

  bool Running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;  // reaped: its number may be reused, so it must not be signalled later
    return false;
  }

 private:
  pid_t pid_ = -1;
};

class TraceRouteNetnsTest : public ::testing::TestWithParam<Socket> {
 protected:
  void SetUp() override {
    const std::string reason = testing::TopologySkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    // Who may open ICMP datagram sockets in this namespace: everyone, or no one (so the
    // datagram socket is refused with EACCES and the prober falls back to raw).
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << (GetParam() == Socket::kDatagram ? "0 2147483647" : "1 0");
    range.close();
    ASSERT_TRUE(range) << "could not set net.ipv4.ping_group_range";
  }

  // Runs one trace toward `address` on a fresh board and checks the socket kind used.
  FakeBoard Trace(const char* address) {
    FakeBoard board;
    board.address_text = address;
    LinuxEchoProberSource source;
    testing::Trace(board, SystemSockets(), source);
    EXPECT_EQ(source.LastOpenedKind(),
              GetParam() == Socket::kDatagram ? IcmpSocketKind::kDatagram : IcmpSocketKind::kRaw);
    EXPECT_TRUE(board.notices.empty());
    return board;
  }

  static void ExpectReachedInThreeHops(const FakeBoard& board) {
    EXPECT_EQ(board.trace.attempts, Items({1, 2, 3}));
    EXPECT_EQ(HopsOf(board.trace.log),
              (std::vector<std::string>{std::string("1 ") + kRouter1, std::string("2 ") + kRouter2,
                                        std::string("3 ") + kReachable}));
    EXPECT_TRUE(board.trace.log.starts_with("Tracing Route to 203.0.113.2:\r\n\r\nHop #\t1\t"));
    EXPECT_TRUE(board.trace.log.ends_with("\r\n\r\nTrace Route Complete"));
    EXPECT_EQ(board.tracert_status, "Passed");
  }
};

TEST_P(TraceRouteNetnsTest, ReachableDestinationThreeHopsAway) {
  ExpectReachedInThreeHops(Trace(kReachable));
}

TEST_P(TraceRouteNetnsTest, SilentRouterIsPassedOverAfterTheFifthAttempt) {
  const FakeBoard board = Trace(kBehindSilentRouter);
  EXPECT_EQ(board.trace.attempts, Items({1, 2, 2, 2, 2, 3}));
  EXPECT_EQ(HopsOf(board.trace.log),
            (std::vector<std::string>{std::string("1 ") + kRouter1,
                                      std::string("3 ") + kBehindSilentRouter}));
  EXPECT_EQ(board.tracert_status, "Passed");
}

TEST_P(TraceRouteNetnsTest, FloodPingTowardTheDestinationChangesNothing) {
  FloodPing flood(kReachable);
  ASSERT_TRUE(flood.Running()) << "ping -f did not start";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the flood build up
  ExpectReachedInThreeHops(Trace(kReachable));
  EXPECT_TRUE(flood.Running()) << "ping -f ended before the trace did";
}

INSTANTIATE_TEST_SUITE_P(Sockets, TraceRouteNetnsTest,
                         ::testing::Values(Socket::kDatagram, Socket::kRawFallback), SocketName);

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = testing::TopologySkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
  }
};

// Everything silent from hop 2 on: the bound ends the trace (about 40 s).
TEST_F(NetnsTest, BlackHoleEndsAtTheBoundWithFailed) {
  FakeBoard board;
  board.address_text = kBlackHole;
  LinuxEchoProberSource source;
  testing::Trace(board, SystemSockets(), source);
  EXPECT_EQ(board.trace.attempts, Items({1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}));
  EXPECT_EQ(HopsOf(board.trace.log), std::vector<std::string>{std::string("1 ") + kRouter1});
  EXPECT_EQ(board.tracert_status, "Failed");
}

TEST_F(NetnsTest, LookupGivesPtrNamesAndNothingForNxdomain) {
  struct Case {
    const char* address;
    const char* name;
    const char* failure;
  };
  const Case cases[] = {
      {kRouter1, "router1.orvelta.test", ""},
      {kReachable, "destination.orvelta.test", ""},
      {kBehindSilentRouter, "", "no reverse record for 203.0.113.10"},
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
