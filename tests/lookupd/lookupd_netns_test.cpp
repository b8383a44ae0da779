// The ping endpoint with the real prober over a routed network of namespaces (see
// tests/netns/topology.sh for the addresses). Run as root, the program builds the
// network, runs itself in the client namespace and removes the network; otherwise every
// case skips.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lookupd/http/lookup_server.h"
#include "lookupd/whois/tcp_whois_transport.h"
#include "probes/linux_echo_prober.h"
#include "tests/netns/netns_fixture.h"
#include "tests/support/ctest_outcome.h"

namespace orvelta {
namespace {

using namespace std::chrono_literals;

constexpr char kReachable[] = "203.0.113.2";
constexpr char kBlackHole[] = "203.0.113.13";  // nothing answers from hop 2 on
constexpr char kNoRoute[] = "203.0.113.5";     // the second router has no route to it

// Echo requests this namespace has sent, from the kernel's ICMP counters.
long OutEchos() {
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values;
  while (std::getline(snmp, header) && std::getline(snmp, values)) {
    if (!header.starts_with("Icmp:")) continue;
    std::istringstream names(header), numbers(values);
    std::string name, number;
    while (names >> name && numbers >> number) {
      if (name == "OutEchos") return std::stol(number);
    }
  }
  return -1;
}

// Each case with the pings on the I/O threads through shared sockets (true) and with a
// prober on a worker (false).
class LookupdNetnsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string reason = testing::TopologySkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    LookupServerSettings settings{4, 0, nullptr};
    settings.max_outstanding_pings = GetParam() ? 100 : 0;
    server_ = std::make_unique<LookupServer>(ping_, whois_, settings);
    port_ = server_->Bind("127.0.0.1", 0);
    ASSERT_NE(port_, 0);
    thread_ = std::thread([this] { server_->Serve(); });
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Result Ping(const std::string& address, const std::string& timeout = "1000") {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30s);
    return client.Get(std::string(kPingPath) + "?addr=" + address + "&count=1&timeout=" + timeout +
                      "&size=32&ttl=255&go.x=0&go.y=0");
  }

  LinuxEchoProberSource probers_;
  PingService ping_{probers_, PingSettings{}};
  // The whois side is never asked here; its root is a closed loopback port.
  TcpWhoisTransport transport_;
  WhoisService whois_{transport_, *ParseWhoisServer("127.0.0.1:9"), {}};
  std::unique_ptr<LookupServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_P(LookupdNetnsTest, SilentAddressGivesTimedOut) {
  auto start = std::chrono::steady_clock::now();
  auto result = Ping(kBlackHole, "500");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_NE(result->body.find("Timed out"), std::string::npos) << result->body;
  EXPECT_EQ(result->body.find("Reply from"), std::string::npos) << result->body;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The router's Destination Unreachable is no answer from the address: the page must
// fail the app's Pingable row like a silence does.
TEST_P(LookupdNetnsTest, RouterReportingUnreachableGivesTimedOut) {
  auto result = Ping(kNoRoute);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_NE(result->body.find("Timed out"), std::string::npos) << result->body;
  EXPECT_NE(result->body.find("198.51.100.6"), std::string::npos) << result->body;
}

// The same three over ICMPv6, which only the shared sockets send.
class LookupdNetnsIpv6Test : public LookupdNetnsTest {};
INSTANTIATE_TEST_SUITE_P(Shared, LookupdNetnsIpv6Test, ::testing::Values(true));

TEST_P(LookupdNetnsIpv6Test, PagesHaveTheSameShape) {
  struct Case {
    const char* address;
    const char* expected;
  };
  for (const Case& each : {
           Case{"2001:db8:3::2", "Reply from 2001:db8:3::2: bytes=32 time"},
           Case{"2001:db8:7::5", "Timed out. Report from 2001:db8:2::2: Destination unreachable."},
           Case{"2001:db8:6::13", "Timed out.\n"},
       }) {
    auto result = Ping(each.address, "500");
    ASSERT_TRUE(result) << each.address;
    EXPECT_EQ(result->status, 200) << each.address;
    EXPECT_TRUE(result->body.starts_with("Pinging " + std::string(each.address) +
                                         " with 32 bytes of data:\n"))
        << result->body;
    EXPECT_NE(result->body.find(each.expected), std::string::npos) << result->body;
  }
}

TEST_P(LookupdNetnsTest, ReachableAddressGivesAReplyLine) {
  auto result = Ping(kReachable);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_NE(result->body.find("Reply from 203.0.113.2: bytes=32 time"), std::string::npos)
      << result->body;
}

TEST_P(LookupdNetnsTest, BadDestinationSendsNoPacket) {
  const long before = OutEchos();
  ASSERT_GE(before, 0);
  for (const char* address : {"203.0.113.256", "203.0.113", "203.0.113.02", "203.0.113.2%20"}) {
    auto result = Ping(address);
    ASSERT_TRUE(result);
    EXPECT_NE(result->body.find("Bad destination"), std::string::npos) << address;
  }
  EXPECT_EQ(OutEchos(), before);
}

INSTANTIATE_TEST_SUITE_P(Pingers, LookupdNetnsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& shared) {
                           return shared.param ? "Shared" : "Worker";
                         });

}  // namespace
}  // namespace orvelta

int main(int argc, char** argv) {
  orvelta::testing::EnterTopologyOrContinue(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return orvelta::testing::RunAllTestsForCTest();
}
