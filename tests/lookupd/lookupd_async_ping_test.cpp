// The ping endpoint sending on the service's I/O threads through real ICMP sockets. As
// root the program moves itself into a network namespace of its own first, where only its
// loopback exists: 127.0.0.1 and ::1 answer echoes, and turning echo_ignore_all on there
// makes them silent for the time-out cases without touching the host. Elsewhere every
// case skips.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "lookupd/http/lookup_server.h"
#include "lookupd/whois/tcp_whois_transport.h"
#include "loopback_http.h"
#include "probes/linux_echo_prober.h"
#include "tests/support/ctest_outcome.h"

namespace orvelta {
namespace {

using namespace std::chrono_literals;
using testing::HttpAnswer;
using testing::LoopbackGet;

bool in_own_network = false;

// Brings up the loopback of a fresh network namespace; false when none can be had.
bool EnterOwnNetwork() {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) close(fd);
  return up;
}

// Loopback stops answering echoes (both families) while this lives; the namespace is ours.
class SilentLoopback {
 public:
  SilentLoopback() { Set("1"); }
  ~SilentLoopback() { Set("0"); }

 private:
  static void Set(const char* value) {
    std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << value;
    std::ofstream("/proc/sys/net/ipv6/icmp/echo_ignore_all") << value;
  }
};

// Echo requests sent so far in this namespace, both families, from the kernel's counters.
long EchoesSent() {
  long total = 0;
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values;
  while (std::getline(snmp, header) && std::getline(snmp, values)) {
    if (!header.starts_with("Icmp:")) continue;
    std::istringstream names(header), numbers(values);
    std::string name, number;
    while (names >> name && numbers >> number) {
      if (name == "OutEchos") total += std::stol(number);
    }
  }
  std::ifstream snmp6("/proc/net/snmp6");
  std::string name;
  long number = 0;
  while (snmp6 >> name >> number) {
    if (name == "Icmp6OutEchos") total += number;
  }
  return total;
}

// One GET over [::1].
HttpAnswer Ipv6Get(std::uint16_t port, const std::string& target) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  to.sin6_addr = in6addr_loopback;
  std::string text;
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n";
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  if (fd >= 0) close(fd);
  return testing::ParseAnswer(text);
}

std::string PingTarget(const std::string& address, const std::string& tail) {
  return std::string(kPingPath) + "?addr=" + address + tail;
}

// The service with its pings on the I/O threads, on 127.0.0.1 and [::1].
class Service {
 public:
  explicit Service(LookupServerSettings settings, bool public_only = false)
      : ping_(probers_, PingSettings{.public_only = public_only}) {
    settings.public_only = public_only;
    settings.max_outstanding_pings = 1000;
    server_ = std::make_unique<LookupServer>(ping_, whois_, settings);
    port_ = server_->Bind("127.0.0.1", 0);
    if (port_ != 0 && server_->Bind("::1", port_) == port_) {
      thread_ = std::thread([this] { server_->Serve(); });
    }
  }
  ~Service() {
    server_->Stop();
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  LinuxEchoProberSource probers_;
  PingService ping_;
  // The whois side is never asked here; its root is a closed loopback port.
  TcpWhoisTransport transport_;
  WhoisService whois_{transport_, *ParseWhoisServer("127.0.0.1:9"), {}};
  std::unique_ptr<LookupServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Each case runs with the datagram sockets (our group let in by ping_group_range) and
// with the raw ones (no group let in, as a fresh namespace has it).
class AsyncPingTest : public ::testing::TestWithParam<IcmpSocketKind> {
 protected:
  void SetUp() override {
    if (!in_own_network) {
      GTEST_SKIP() << "needs root and a network namespace of its own (to silence loopback)";
    }
    std::ofstream("/proc/sys/net/ipv4/ping_group_range")
        << (GetParam() == IcmpSocketKind::kDatagram ? "0 0" : "1 0");
  }
};

INSTANTIATE_TEST_SUITE_P(Sockets, AsyncPingTest,
                         ::testing::Values(IcmpSocketKind::kDatagram, IcmpSocketKind::kRaw),
                         [](const ::testing::TestParamInfo<IcmpSocketKind>& kind) {
                           return kind.param == IcmpSocketKind::kDatagram ? "Datagram" : "Raw";
                         });

TEST_P(AsyncPingTest, LoopbackAnswersInThePagesShapeForBothFamilies) {
  Service service({.max_clients = 1, .requests_per_minute = 0, .log = nullptr});
  ASSERT_NE(service.port(), 0);
  struct Case {
    const char* asked;
    const char* shown;
    const char* answers;  // who replies: a mapped address's IPv4 address, over IPv4
  };
  for (const Case& each :
       {Case{"127.0.0.1", "127.0.0.1", "127.0.0.1"}, Case{"127.0.0.9", "127.0.0.9", "127.0.0.9"},
        Case{"::1", "::1", "::1"}, Case{"0:0:0::0001", "::1", "::1"},
        Case{"::ffff:127.0.0.1", "::ffff:127.0.0.1", "127.0.0.1"},
        Case{"::FFFF:7f00:9", "::ffff:127.0.0.9", "127.0.0.9"}}) {
    const HttpAnswer answer =
        LoopbackGet(service.port(), PingTarget(each.asked, "&count=2&size=56&ttl=64&timeout=1000"));
    EXPECT_EQ(answer.status, 200) << each.asked;
    const auto pattern = [](const char* text) {
      return std::regex_replace(text, std::regex("\\."), "\\.");
    };
    const std::string line =
        "Reply from " + pattern(each.answers) + ": bytes=56 time(<1|=[0-9]+)ms TTL=64\n";
    EXPECT_TRUE(std::regex_match(
        answer.body,
        std::regex("Pinging " + pattern(each.shown) + " with 56 bytes of data:\n" + line + line)))
        << answer.body;
  }
  // Asked over IPv6 as well.
  const HttpAnswer over_ipv6 = Ipv6Get(service.port(), PingTarget("::1", "&count=1"));
  EXPECT_EQ(over_ipv6.status, 200);
  EXPECT_NE(over_ipv6.body.find("Reply from ::1: bytes=32 time"), std::string::npos)
      << over_ipv6.body;
}

// Each request's page holds its own echoes only, however many share the socket.
TEST_P(AsyncPingTest, ManyPingsAtOnceEachGetTheirOwnAnswers) {
  constexpr int kClients = 120;
  Service service({.max_clients = 1, .requests_per_minute = 0, .log = nullptr});
  ASSERT_NE(service.port(), 0);
  std::atomic<int> right{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const std::string address = i % 2 == 0 ? "127.0.0." + std::to_string(1 + i) : "::1";
      const int size = i * 8;
      const std::string source = "127.0.7." + std::to_string(1 + i);
      const HttpAnswer answer = LoopbackGet(
          service.port(), PingTarget(address, "&count=2&timeout=2000&size=" + std::to_string(size)),
          source.c_str());
      const std::string line =
          "Reply from " + address + ": bytes=" + std::to_string(size) + " time";
      const std::size_t first = answer.body.find(line);
      if (answer.status == 200 && first != std::string::npos &&
          answer.body.find(line, first + 1) != std::string::npos &&
          answer.body.find("Timed out") == std::string::npos) {
        ++right;
      } else {
        ADD_FAILURE() << address << " size " << size << ": " << answer.status << " " << answer.body;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(right, kClients);
}

// With one worker, pings that wait out their time-outs still wait side by side.
TEST_P(AsyncPingTest, SilentAddressesTimeOutTogetherWithoutAWorkerEach) {
  constexpr int kClients = 40;
  SilentLoopback silent;
  Service service({.max_clients = 1, .requests_per_minute = 0, .log = nullptr});
  ASSERT_NE(service.port(), 0);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> timed_out{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const std::string address = i % 2 == 0 ? "127.0.0.1" : "::1";
      const std::string source = "127.0.8." + std::to_string(1 + i);
      const HttpAnswer answer =
          LoopbackGet(service.port(), PingTarget(address, "&count=2&timeout=1000"), source.c_str());
      if (answer.body == "Pinging " + address + " with 32 bytes of data:\nTimed out.\nTimed out.\n")
        ++timed_out;
      else
        ADD_FAILURE() << answer.status << " " << answer.body;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(timed_out, kClients);
  // Two echoes of 1 s each: about 2 s side by side, 80 s one after another. The bound
  // leaves room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_P(AsyncPingTest, AClientsOutstandingPingsAreBoundedAndOthersStillServed) {
  SilentLoopback silent;
  Service service(
      {.max_clients = 1, .requests_per_minute = 0, .log = nullptr, .max_per_client = 2});
  ASSERT_NE(service.port(), 0);
  const std::string held = PingTarget("127.0.0.1", "&count=1&timeout=3000");
  std::vector<std::thread> holders;
  for (int i = 0; i < 2; ++i) {
    holders.emplace_back([&] { LoopbackGet(service.port(), held, "127.0.9.1"); });
  }
  std::this_thread::sleep_for(500ms);  // both are out
  const HttpAnswer third = LoopbackGet(service.port(), held, "127.0.9.1", 5s);
  EXPECT_EQ(third.status, 429);
  EXPECT_NE(third.head.find("Retry-After: "), std::string::npos) << third.head;
  const HttpAnswer other =
      LoopbackGet(service.port(), PingTarget("::1", "&count=1&timeout=500"), "127.0.9.2", 5s);
  EXPECT_EQ(other.status, 200);
  EXPECT_NE(other.body.find("Timed out."), std::string::npos) << other.body;
  for (auto& holder : holders) holder.join();
}

// No form of a loopback address is pinged by a public service, and nothing is sent.
TEST_P(AsyncPingTest, PublicServiceSendsNothingToLoopbackInAnyForm) {
  Service service({.max_clients = 1, .requests_per_minute = 0, .log = nullptr}, true);
  ASSERT_NE(service.port(), 0);
  const long before = EchoesSent();
  for (const char* address : {"127.0.0.1", "::1", "::ffff:127.0.0.1", "::127.0.0.1",
                              "64:ff9b::127.0.0.1", "2002:7f00:1::1", "fe80::1", "2001:db8::1"}) {
    const HttpAnswer answer = LoopbackGet(service.port(), PingTarget(address, "&count=1"));
    EXPECT_EQ(answer.status, 200) << address;
    EXPECT_NE(answer.body.find("Bad destination."), std::string::npos) << address;
  }
  EXPECT_EQ(EchoesSent(), before);
}

}  // namespace
}  // namespace orvelta

int main(int argc, char** argv) {
  orvelta::in_own_network = orvelta::EnterOwnNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  return orvelta::testing::RunAllTestsForCTest();
}
