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
#include <optional>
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

// Routers set otherwise than the kernel's default: a batch is still what each address
// gets alone, and a router with no limit is not paced as if it had one.
struct RouterSetting {
  const char* name;
  const char* limit_ms;  // net.ipv4.icmp_ratelimit and net.ipv6.icmp.ratelimit: 0 none
  int first;             // the batch: 198.51.100.FIRST on, COUNT of them
  int count;
};

// The kind of an address of the mixed /26 (tests/netns/topology.sh): the first of its
// block of 16, whose outcome alone every address of the block shares.
int KindOf(int last) { return last < 80 ? 64 : last < 96 ? 80 : 96; }

class RouterSettingBatchTest : public ::testing::TestWithParam<RouterSetting> {
 protected:
  void SetUp() override {
    const std::string reason = orvelta::testing::TopologySkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
    SetRouterLimit(GetParam().limit_ms);
    // A router whose limit was just set starts with its budget spent: let it refill to
    // its burst (six errors at ten a second) before anything is checked, alone or not.
    if (std::string(GetParam().limit_ms) != "0")
      std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  void TearDown() override {
    if (orvelta::testing::TopologySkipReason().empty()) SetRouterLimit(default_limit_.c_str());
  }

  void SetRouterLimit(const char* limit_ms) {
    for (const char* router : {"r1", "r2", "r3"}) {
      std::string ns = orvelta::testing::TopologyNamespace(router);
      std::string ipv4 = std::string("net.ipv4.icmp_ratelimit=") + limit_ms;
      std::string ipv6 = std::string("net.ipv6.icmp.ratelimit=") + limit_ms;
      char ip[] = "ip", netns[] = "netns", exec[] = "exec", sysctl[] = "sysctl", quiet[] = "-q",
           write[] = "-w";
      char* arguments[] = {ip,    netns, exec,        ns.data(),   sysctl,
                           quiet, write, ipv4.data(), ipv6.data(), nullptr};
      pid_t pid = -1;
      ASSERT_EQ(posix_spawnp(&pid, "ip", nullptr, nullptr, arguments, environ), 0);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sysctl in " << router;
    }
  }

  CheckTools ToolsWith(EchoProberSource& icmp) {
    return {.resolver = resolver_,
            .sockets = SystemSockets(),
            .icmp = icmp,
            .fetcher = fetcher_,
            .ping_service = orvelta::testing::kPingService,
            .whois_service = orvelta::testing::kWhoisService};
  }

  // The namespace was made with the kernel's defaults; the client's still has them.
  std::string default_limit_ = [] {
    std::string value;
    std::ifstream("/proc/sys/net/ipv4/icmp_ratelimit") >> value;
    return value.empty() ? std::string("1000") : value;
  }();
  SystemResolver resolver_;
  LinuxEchoProberSource icmp_;
  orvelta::testing::FakeFetcher fetcher_;
};

TEST_P(RouterSettingBatchTest, EveryAddressGetsWhatItsKindGetsAlone) {
  const RouterSetting& setting = GetParam();
  std::vector<TargetPattern> patterns;
  std::map<int, std::optional<CheckReport>> alone;
  for (int i = 0; i < setting.count; ++i) {
    const int last = setting.first + i;
    patterns.push_back({.text = "198.51.100." + std::to_string(last)});
    alone.emplace(KindOf(last), std::nullopt);
  }
  // One of each kind alone, unpaced. Without a limit these may run beside the batch: the
  // routers answer every probe, whoever sends it (the silent kind alone takes 40 s).
  const bool beside = std::string(setting.limit_ms) == "0";
  std::vector<std::thread> alone_checks;
  for (auto& [kind, report] : alone) {
    auto check = [&, kind = kind] {
      report = CheckAddress("198.51.100." + std::to_string(kind), ToolsWith(icmp_), {});
    };
    if (beside) {
      alone_checks.emplace_back(check);
    } else {
      check();
    }
  }
  TargetStream targets(patterns, nullptr);
  IcmpPacer pacer;
  PacedEchoProberSource paced(icmp_, pacer);
  std::vector<CheckReport> reports;
  const auto started = std::chrono::steady_clock::now();
  RunOrderedBatch(
      targets, {.jobs = setting.count},
      [&](const std::string& target, std::stop_token stop) {
        return CheckTargetText(target, ToolsWith(paced), {}, stop);
      },
      [&](const CheckReport& report) { reports.push_back(report); }, {});
  const double batch_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (std::thread& check : alone_checks) check.join();

  ASSERT_EQ(reports.size(), static_cast<std::size_t>(setting.count));
  for (int i = 0; i < setting.count; ++i) {
    const int last = setting.first + i;
    SCOPED_TRACE(patterns[i].text);
    const std::optional<CheckReport>& one = alone[KindOf(last)];
    ASSERT_TRUE(one);
    Outcome expected = OutcomeOf(*one);
    // The answering kind's last hop is the address itself.
    if (expected.hops.back().ends_with(".96")) {
      expected.hops.back().replace(expected.hops.back().rfind('.') + 1, 2, std::to_string(last));
    }
    EXPECT_EQ(OutcomeOf(reports[i]), expected);
    // The silence the pacer weighed says what it judged and why (the trace's later
    // probes at that TTL are then neither paced nor judged).
    if (KindOf(last) == 64) {
      int judged = 0;
      for (const HopRecord& hop : reports[i].hops) judged += hop.silence.empty() ? 0 : 1;
      EXPECT_GE(judged, 1);
    }
  }
  RecordProperty("batch_seconds", std::to_string(batch_s));
  // With no limit the batch takes about as long as its slowest address alone (0.2 s for
  // the answering kind, 40 s for the silent one); a pacer that took these routers for
  // default ones would need 26 s or more for 32 answering addresses. 10 s leaves a slow
  // machine room.
  if (beside && setting.first >= 96) {
    EXPECT_LT(batch_s, 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, RouterSettingBatchTest,
                         ::testing::Values(RouterSetting{"NoLimit", "0", 96, 32},
                                           RouterSetting{"TenASecond", "100", 96, 32},
                                           RouterSetting{"NoLimitMixed", "0", 72, 32}),
                         [](const ::testing::TestParamInfo<RouterSetting>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace orvelta::cli

int main(int argc, char** argv) {
  orvelta::testing::EnterTopologyOrContinue(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return orvelta::testing::RunAllTestsForCTest();
}
