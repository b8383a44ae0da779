// Many traces at once with the real ICMP prober, over the routed namespaces of
// tests/netns/topology.sh, whose routers keep the kernel's default ICMP rate limits:
// addresses checked together, paced as orvelta-check paces them, must give exactly
// what each gives when checked alone (also while a flood ping hits the client). Run as
// root, the program builds the network and runs itself inside it; otherwise every case
// skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <thread>

#include "cli/check_address.h"
#include "cli/ordered_batch.h"
#include "probes/icmp_pacer.h"
#include "probes/linux_echo_prober.h"
#include "probes/paced_echo_prober.h"
#include "probes/system_resolver.h"
#include "tests/netns/netns_fixture.h"
#include "tests/run/fake_tools.h"
#include "tests/support/ctest_outcome.h"

extern char** environ;

namespace orvelta::cli {
namespace {

constexpr char kReachable[] = "203.0.113.2";            // three hops, every one answers
constexpr char kBehindSilentRouter[] = "203.0.113.10";  // hop 2 never answers
constexpr char kClient[] = "198.51.100.2";
constexpr int kConcurrentTraces = 32;

enum class Socket { kDatagram, kRaw };

// `ping -f` from the destination's namespace toward the client, while this lives.
class FloodTowardTheClient {
 public:
  FloodTowardTheClient() {
    std::string ns = orvelta::testing::TopologyNamespace("d");
    std::string target = kClient;
    char ip[] = "ip", netns[] = "netns", exec[] = "exec", ping[] = "ping", flood[] = "-f",
         quiet[] = "-q";
    char* arguments[] = {ip, netns, exec, ns.data(), ping, flood, quiet, target.data(), nullptr};
    if (posix_spawnp(&pid_, "ip", nullptr, nullptr, arguments, environ) != 0) pid_ = -1;
  }
  ~FloodTowardTheClient() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  FloodTowardTheClient(const FloodTowardTheClient&) = delete;
  FloodTowardTheClient& operator=(const FloodTowardTheClient&) = delete;

  bool Running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

 private:
  pid_t pid_ = -1;
};

// What must not change between a trace alone and one among many: the verdicts, the
// attempt log and every probe's TTL, answer and answering host (times may differ).
struct Outcome {
  std::vector<std::string> statuses;
  std::vector<std::string> attempts;
  std::vector<std::string> hops;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  auto join = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += item + " ";
    return text;
  };
  *out << "statuses: " << join(outcome.statuses) << "| attempts: " << join(outcome.attempts)
       << "| hops: " << join(outcome.hops);
}

Outcome OutcomeOf(const CheckReport& report) {
  Outcome outcome;
  for (const RowReport& row : report.rows) outcome.statuses.push_back(row.status);
  outcome.attempts = report.attempts;
  for (const HopRecord& hop : report.hops)
    outcome.hops.push_back(std::to_string(hop.attempt) + ":" + std::to_string(hop.ttl) + ":" +
                           (hop.answered ? hop.host : "*"));
  return outcome;
}

class CliNetnsTest : public ::testing::TestWithParam<Socket> {
 protected:
  void SetUp() override {
    const std::string reason = orvelta::testing::TopologySkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << (GetParam() == Socket::kDatagram ? "0 2147483647" : "1 0");
    range.close();
    ASSERT_TRUE(range) << "could not set net.ipv4.ping_group_range";
  }

  CheckTools Tools() { return ToolsWith(icmp_); }
  CheckTools ToolsWith(EchoProberSource& icmp) {
    return {resolver_,
            SystemSockets(),
            icmp,
            fetcher_,
            orvelta::testing::kPingService,
            orvelta::testing::kWhoisService};
  }

  SystemResolver resolver_;
  LinuxEchoProberSource icmp_;
  orvelta::testing::FakeFetcher fetcher_;
};

TEST_P(CliNetnsTest, ConcurrentTracesMatchTracesAlone) {
  std::map<std::string, Outcome> alone;
  for (const char* address : {kReachable, kBehindSilentRouter}) {
    const std::optional<CheckReport> report = CheckAddress(address, Tools(), {});
    ASSERT_TRUE(report);
    alone[address] = OutcomeOf(*report);
  }
  EXPECT_EQ(icmp_.LastOpenedKind(),
            GetParam() == Socket::kDatagram ? IcmpSocketKind::kDatagram : IcmpSocketKind::kRaw);
  // The two kinds of destination, as the topology describes them.
  EXPECT_EQ(alone[kReachable].attempts, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(alone[kBehindSilentRouter].hops,
            (std::vector<std::string>{"1:1:198.51.100.1", "2:2:*", "3:2:*", "4:2:*", "5:2:*",
                                      "6:3:203.0.113.10"}));

  std::vector<TargetPattern> patterns;
  for (int i = 0; i < kConcurrentTraces; ++i)
    patterns.push_back({.text = i % 2 == 0 ? kBehindSilentRouter : kReachable});
  TargetStream targets(patterns, nullptr);
  FloodTowardTheClient flood;
  ASSERT_TRUE(flood.Running()) << "ping -f did not start";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the flood build up

  std::vector<CheckReport> reports;
  IcmpPacer pacer;
  PacedEchoProberSource paced(icmp_, pacer);
  RunOrderedBatch(
      targets, {.jobs = kConcurrentTraces},
      [&](const std::string& target, std::stop_token stop) {
        return CheckTargetText(target, ToolsWith(paced), {}, stop);
      },
      [&](const CheckReport& report) { reports.push_back(report); }, {});
  EXPECT_TRUE(flood.Running()) << "ping -f ended before the traces did";
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kConcurrentTraces));
  for (int i = 0; i < kConcurrentTraces; ++i) {
    SCOPED_TRACE("report " + std::to_string(i));
    EXPECT_EQ(reports[i].address, patterns[i].text);
    EXPECT_EQ(OutcomeOf(reports[i]), alone[patterns[i].text]);
  }
}

INSTANTIATE_TEST_SUITE_P(Sockets, CliNetnsTest, ::testing::Values(Socket::kDatagram, Socket::kRaw),
                         [](const ::testing::TestParamInfo<Socket>& test) {
                           return test.param == Socket::kDatagram ? "Datagram" : "Raw";
                         });

struct BatchCase {
  AddressFamily family;
  int count;
};

// Behind r1, which limits the Time Exceeded it sends us, over IPv4 to about one a
// second, over IPv6 to ten: a batch needs one from it for every address, so it can go
// no faster than that (IPv4 32: about 30 s; 256: about 4.5 min, so the sanitizer build
// runs only the 32; IPv6 64: about 16 s).
class LimitedRouterBatchTest : public ::testing::TestWithParam<BatchCase> {
 protected:
  void SetUp() override {
    const std::string reason = orvelta::testing::TopologySkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
  }

  // The i-th of 256 addresses answered by the host behind the silent router.
  static std::string Address(int i) {
    if (GetParam().family == AddressFamily::kIpv6) return "2001:db8:8::" + std::to_string(100 + i);
    return i < 128 ? "203.0.113." + std::to_string(128 + i) : "198.51.100." + std::to_string(i);
  }

  CheckTools ToolsWith(EchoProberSource& icmp) {
    return {.resolver = resolver_,
            .sockets = SystemSockets(),
            .icmp = icmp,
            .fetcher = fetcher_,
            .ping_service = orvelta::testing::kPingService,
            .whois_service = orvelta::testing::kWhoisService,
            .checks_ipv6 = true};
  }

  SystemResolver resolver_;
  LinuxEchoProberSource icmp_;
  orvelta::testing::FakeFetcher fetcher_;
};

TEST_P(LimitedRouterBatchTest, EveryAddressGetsWhatOneGetsAlone) {
  const int count = GetParam().count;
  const std::optional<CheckReport> alone = CheckAddress(Address(0), ToolsWith(icmp_), {});
  ASSERT_TRUE(alone);
  const Outcome one = OutcomeOf(*alone);
  // The layout, as the topology describes it: hop 2 silent, the address at hop 3.
  ASSERT_EQ(one.attempts, (std::vector<std::string>{"1", "2", "2", "2", "2", "3"}));
  ASSERT_EQ(one.hops.back(), "6:3:" + Address(0));

  std::vector<TargetPattern> patterns;
  for (int i = 0; i < count; ++i) patterns.push_back({.text = Address(i)});
  TargetStream targets(patterns, nullptr);
  IcmpPacer pacer;
  PacedEchoProberSource paced(icmp_, pacer);
  std::vector<CheckReport> reports;
  RunOrderedBatch(
      targets, {.jobs = count},
      [&](const std::string& target, std::stop_token stop) {
        return CheckTargetText(target, ToolsWith(paced), {}, stop);
      },
      [&](const CheckReport& report) { reports.push_back(report); }, {});

  ASSERT_EQ(reports.size(), static_cast<std::size_t>(count));
  int resent = 0;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(Address(i));
    Outcome expected = one;
    expected.hops.back() = "6:3:" + Address(i);
    EXPECT_EQ(OutcomeOf(reports[i]), expected);
    for (const HopRecord& hop : reports[i].hops) resent += hop.resends;
  }
  RecordProperty("resends", resent);
}

#ifdef ORVELTA_SANITIZED_BUILD
INSTANTIATE_TEST_SUITE_P(Addresses, LimitedRouterBatchTest,
                         ::testing::Values(BatchCase{AddressFamily::kIpv4, 32},
                                           BatchCase{AddressFamily::kIpv6, 32}),
                         [](const ::testing::TestParamInfo<BatchCase>& test) {
                           return (test.param.family == AddressFamily::kIpv6 ? "Ipv6_" : "Ipv4_") +
                                  std::to_string(test.param.count);
                         });
#else
INSTANTIATE_TEST_SUITE_P(Addresses, LimitedRouterBatchTest,
                         ::testing::Values(BatchCase{AddressFamily::kIpv4, 32},
                                           BatchCase{AddressFamily::kIpv4, 256},
                                           BatchCase{AddressFamily::kIpv6, 64}),
                         [](const ::testing::TestParamInfo<BatchCase>& test) {
                           return (test.param.family == AddressFamily::kIpv6 ? "Ipv6_" : "Ipv4_") +
                                  std::to_string(test.param.count);
                         });
#endif

}  // namespace
}  // namespace orvelta::cli

int main(int argc, char** argv) {
  orvelta::testing::EnterTopologyOrContinue(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return orvelta::testing::RunAllTestsForCTest();
}
