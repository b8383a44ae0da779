// The orvelta-lookupd program while a crowd of clients holds pings to an address that
// never answers: 16 addresses, each within its share and its rate, each asking for the
// longest ping there is (4 echoes of 5000 ms). A client that comes next must still be
// answered at once, for a whois question and for a ping of an address that answers.
//
// The silent address is the black hole of the namespaced test network
// (tests/netns/topology.sh): the program re-runs itself in that network's client
// namespace, as root, and starts the service there, so no echo leaves it. Elsewhere
// every case skips.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lookupd/testing/fake_whois_root.h"
#include "loopback_http.h"
#include "service_process.h"
#include "tests/netns/netns_fixture.h"
#include "tests/support/ctest_outcome.h"

namespace orvelta {
namespace {

using testing::FakeWhoisRoot;
using testing::HttpAnswer;
using testing::LoopbackConnection;
using testing::LoopbackGet;
using testing::ServiceProcess;
using namespace std::chrono_literals;

constexpr char kBlackHole[] = "203.0.113.13";  // nothing answers from hop 2 on
constexpr char kRecord[] = "inetnum: 198.51.100.0 - 198.51.100.255\n";
constexpr int kAttackers = 16;  // as many addresses as the service has workers by default

// The wait for one request from `source`, or max() when its answer is not `expected`.
std::chrono::milliseconds AnswerWait(std::uint16_t port, const std::string& target,
                                     const char* source, std::string_view expected) {
  const auto start = std::chrono::steady_clock::now();
  const HttpAnswer answer = LoopbackGet(port, target, source, 10s);
  if (answer.status != 200 || answer.body.find(expected) == std::string::npos) {
    ADD_FAILURE() << target << " answered " << answer.status << ": " << answer.body;
    return std::chrono::milliseconds::max();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

TEST(LookupdSilentPings, ANewClientIsAnsweredWhileSixteenAddressesHoldLongPings) {
  const std::string reason = testing::TopologySkipReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  FakeWhoisRoot root(kRecord);
  // The defaults. Loopback clients are exempt from the rate limit unless --public is
  // given, which would refuse the test network's addresses; each stays within it anyway.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--whois-root", root.Entry()});
  const auto port_text = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port_text) << service.text();
  const auto port = static_cast<std::uint16_t>(std::stoi(*port_text));

  // Each attacker asks for one ping of 4 x 5000 ms: 20 of its 60 requests a minute, so
  // each is within the rate limit and within its share of the workers.
  const std::string held_ping =
      std::string("/co/Ping.vbs.asp?addr=") + kBlackHole + "&count=4&timeout=5000&size=32&ttl=255";
  std::vector<std::unique_ptr<LoopbackConnection>> holding;
  for (int i = 0; i < kAttackers; ++i) {
    const std::string source = "127.0.0." + std::to_string(2 + i);
    holding.push_back(std::make_unique<LoopbackConnection>(port, source.c_str()));
    ASSERT_TRUE(holding.back()->Send("GET " + held_ping + " HTTP/1.1\r\nHost: a\r\n\r\n")) << i;
  }
  std::this_thread::sleep_for(1s);  // every ping is sent and waiting

  // Answered in milliseconds when idle; 2 s is what a person waits without noticing much,
  // and far below the 20 s the held pings take.
  EXPECT_LT(AnswerWait(port, "/whois/whois.php?InputQuery=198.51.100.7&InputServer=--automatic--",
                       "127.0.1.1", kRecord),
            2s);
  EXPECT_LT(AnswerWait(port, "/co/Ping.vbs.asp?addr=127.0.0.1&count=1&timeout=1000", "127.0.1.2",
                       "Reply from 127.0.0.1"),
            2s);
  // The held pings were all still waiting: none was refused to make room.
  for (auto& connection : holding) {
    pollfd ready{connection->fd(), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0);
  }
}

}  // namespace
}  // namespace orvelta

int main(int argc, char** argv) {
  orvelta::testing::EnterTopologyOrContinue(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return orvelta::testing::RunAllTestsForCTest();
}
