// The orvelta-lookupd program against hundreds and thousands of client addresses: each
// case runs in a network namespace of its own (this program unshares one at start, so
// nothing leaves it), where AnyIP routes make every address of 198.51.100.0/24,
// 203.0.113.0/25 and 2001:db8::/32 this host's, and 203.0.113.128/25 lies on one end of
// a veth pair whose other end is down, where echoes vanish without an error. Needs root; elsewhere
// every case skips.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_http.h"
#include "service_process.h"

namespace orvelta {
namespace {

using testing::HttpAnswer;
using testing::LoopbackConnection;
using testing::LoopbackGet;
using testing::ServiceProcess;
using namespace std::chrono_literals;

constexpr char kSilent[] = "203.0.113.200";  // behind the link that is down
constexpr char kNewcomer[] = "198.51.100.7";
const std::string kHeldPing =
    std::string("/co/Ping.vbs.asp?addr=") + kSilent + "&count=4&timeout=5000&size=32&ttl=64";
constexpr char kAnsweredPing[] = "/co/Ping.vbs.asp?addr=127.0.0.1&count=1&timeout=1000";

// Empty once this process is in a namespace of its own, set up as above.
std::string NamespaceSkipReason() {
  static const std::string reason = []() -> std::string {
    if (geteuid() != 0) return "needs root: it makes a network namespace of its own";
    if (unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace here";
    const int built = std::system(
        "ip link set lo up && ip route add local 198.51.100.0/24 dev lo && "
        "ip route add local 203.0.113.0/25 dev lo && ip -6 route add local 2001:db8::/32 dev lo "
        "&& sysctl -qw net.ipv6.ip_nonlocal_bind=1 && "
        "ip link add silent0 type veth peer name silent1 && "
        "ip address add 203.0.113.129/25 dev silent0 && ip link set silent0 up");
    if (built != 0) return "cannot set up the namespace's routes (iproute2 needed)";
    // Every held request is a descriptor on this side too.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return "";
  }();
  return reason;
}

// The service on 127.0.0.1 and [::1], with `flags`; ports 0 when it did not start.
struct Service {
  explicit Service(std::vector<std::string> flags) : process(WithListeners(std::move(flags))) {
    if (auto text = process.WaitFor("listening on 127.0.0.1:")) {
      port = static_cast<std::uint16_t>(std::stoi(*text));
    }
    if (auto text = process.WaitFor("listening on [::1]:")) {
      port6 = static_cast<std::uint16_t>(std::stoi(*text));
    }
  }
  // Where a client at `source` connects: a loopback address of its family.
  std::uint16_t PortFor(const std::string& source) const {
    return source.find(':') == std::string::npos ? port : port6;
  }
  static std::vector<std::string> WithListeners(std::vector<std::string> flags) {
    // The log is kept small: nobody reads the pipe while the crowd is served.
    flags.insert(flags.end(), {"--listen", "127.0.0.1:0", "--listen", "[::1]:0",
                               "--log-bytes-per-minute", "4096"});
    return flags;
  }
  ServiceProcess process;
  std::uint16_t port = 0;
  std::uint16_t port6 = 0;
};

std::string Ipv6Client(int site, int customer) {
  char text[64];
  std::snprintf(text, sizeof text, "2001:db8:%x:%x::2", site, customer);
  return text;
}

// Opens one connection per (source, copy) and sends `target` on each, without waiting.
std::vector<std::unique_ptr<LoopbackConnection>> Hold(const Service& service,
                                                      const std::vector<std::string>& sources,
                                                      int copies, const std::string& target) {
  std::vector<std::unique_ptr<LoopbackConnection>> held;
  for (const std::string& source : sources) {
    for (int i = 0; i < copies; ++i) {
      held.push_back(std::make_unique<LoopbackConnection>(service.PortFor(source), source.c_str()));
      EXPECT_TRUE(held.back()->ok()) << source;
      held.back()->Send("GET " + target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    }
  }
  return held;
}

// Of `tries` pings of an answering address by a newcomer, how many were answered with a
// reply within 2 s, what a person waits without noticing much.
int NewcomerAnsweredInTime(std::uint16_t port, int tries) {
  int answered = 0;
  for (int i = 0; i < tries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer answer = LoopbackGet(port, kAnsweredPing, kNewcomer, 5s);
    const auto took = std::chrono::steady_clock::now() - start;
    if (answer.status == 200 && answer.body.find("Reply from 127.0.0.1") != std::string::npos &&
        took < 2s) {
      ++answered;
    } else {
      std::fprintf(stderr, "try %d: %d after %lld ms\n", i, answer.status,
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
  }
  return answered;
}

// How many of `held` have had no answer yet: pings still held, or waiting for a place.
int StillHeld(std::vector<std::unique_ptr<LoopbackConnection>>& held) {
  int waiting = 0;
  for (auto& connection : held) {
    char byte = 0;
    waiting += recv(connection->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 ? 1 : 0;
  }
  return waiting;
}

constexpr int kTries = 20;
constexpr int kAnsweredAtLeast = 19;  // 95%

TEST(LookupdManyClients, ANewcomerIsAnsweredWhile600AddressesHoldSilentPingsWithinTheirRate) {
  if (const std::string reason = NamespaceSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
  // No prefix budget: each address, a /64 of its own, is held by its own rate alone.
  Service service({"--prefix-rate-limit", "0"});
  ASSERT_NE(service.port, 0) << service.process.text();
  std::vector<std::string> crowd;
  for (int customer = 1; customer <= 600; ++customer) crowd.push_back(Ipv6Client(1, customer));
  // Each address asks for as many of the longest pings as its share allows (4). Each holds
  // 4 echoes and 20 s, and is charged 24 of the 60 a minute allows: two each are within
  // the rate and held, the other two are refused at once.
  auto held = Hold(service, crowd, 4, kHeldPing);
  std::this_thread::sleep_for(1s);
  const int still_held = StillHeld(held);
  EXPECT_GE(still_held, 1150) << "the crowd's pings are not held";
  EXPECT_LE(still_held, 1250) << "pings past the rate are held";
  EXPECT_GE(NewcomerAnsweredInTime(service.port, kTries), kAnsweredAtLeast);
}

TEST(LookupdManyClients, ANewcomerIsAnsweredWhileEveryPingPlaceIsSoughtBy254Addresses) {
  if (const std::string reason = NamespaceSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
  // 254 addresses × 4 (each one's share) ask for every place there is.
  Service service({"--max-pings", "1016", "--rate-limit", "0"});
  ASSERT_NE(service.port, 0) << service.process.text();
  std::vector<std::string> crowd;
  for (int host = 1; host <= 127; ++host) crowd.push_back("203.0.113." + std::to_string(host));
  for (int host = 128; host <= 254; ++host) crowd.push_back("198.51.100." + std::to_string(host));
  auto held = Hold(service, crowd, 4, kHeldPing);
  std::this_thread::sleep_for(1s);
  // All but the eighth kept for newcomers hold a place; the rest wait for one (3 s).
  EXPECT_GE(StillHeld(held), 1000) << "the crowd's pings are not held";
  EXPECT_GE(NewcomerAnsweredInTime(service.port, kTries), kAnsweredAtLeast);
}

TEST(LookupdManyClients, RotatingAddressesAreHeldToTheirPrefixBudget) {
  if (const std::string reason = NamespaceSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
  // 4 a minute per address, 32 (the default, 8 clients' worth) per /48.
  Service service({"--public", "--rate-limit", "4"});
  ASSERT_NE(service.port6, 0) << service.process.text();
  constexpr int kSites = 4;
  constexpr int kAddresses = 20'000;
  const auto start = std::chrono::steady_clock::now();
  int admitted = 0;
  int refused = 0;
  for (int i = 0; i < kAddresses; ++i) {
    // Each request from an address (a /64) not seen before, round the four sites.
    const std::string source = Ipv6Client(0x10 + i % kSites, i / kSites);
    const HttpAnswer answer =
        LoopbackGet(service.port6, "/co/Ping.vbs.asp?addr=x", source.c_str(), 5s);
    admitted += answer.status == 200 ? 1 : 0;
    refused += answer.status == 429 ? 1 : 0;
  }
  const double minutes =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
  // Each site's burst, and its refill while the test ran (a ping of "x" costs 2 of 32).
  const int most = static_cast<int>(kSites * (32 + 32 * minutes) / 2) + kSites;
  std::fprintf(stderr, "%d admitted, %d refused in %.1f s; at most %d\n", admitted, refused,
               minutes * 60, most);
  EXPECT_GE(admitted, kSites * 16);
  EXPECT_LE(admitted, most);
  EXPECT_EQ(admitted + refused, kAddresses);
}

}  // namespace
}  // namespace orvelta
