// What only libcurl's fetcher on Linux shows, apart from the suite every fetcher shares
// (page_fetcher_test.cpp): a peer whose handshakes hang, which only the Linux kernel's
// full backlog gives, a proxy taken from the environment, where WinHTTP takes the
// system's settings instead, and the room a page of announced length is given.
#include "web/curl_page_fetcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/web/loopback_peers.h"
#include "web/service_urls.h"

namespace orvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::Answer;
using testing::HttpPeer;
using testing::LoopbackBase;
using testing::PeerConnection;

// Far below the connection's 15 s transfer time-out: ending within it shows that only the
// connect time-out was waited.
constexpr milliseconds kPromptly{4000};

// Every request must go straight to loopback, whatever proxy the machine has.
void UnsetProxies() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
}

class CurlPageFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override { UnsetProxies(); }
  void TearDown() override { UnsetProxies(); }
};

TEST_F(CurlPageFetcherTest, HostThatNeverCompletesTheHandshakeFailsWithinTheConnectTimeout) {
  const testing::FullBacklogListener full;
  ASSERT_NE(full.port(), 0);
  CurlPageFetcher fetcher(FetchLimits{milliseconds(300), milliseconds(15000), kMaxPageBytes});
  const auto start = steady_clock::now();
  const FetchResult result = fetcher.Fetch(PingUrl(LoopbackBase(full.port()), "1.2.3.4"));
  EXPECT_LT(steady_clock::now() - start, kPromptly);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure_kind, FetchFailureKind::kTimedOut);
  EXPECT_TRUE(result.text.starts_with("Fetch ")) << result.text;
  EXPECT_EQ(result.text.find_first_of("\r\n"), std::string::npos) << result.text;
}

TEST_F(CurlPageFetcherTest, ProxyFromTheEnvironmentIsUsed) {
  HttpPeer proxy;
  proxy.HandleAny([](const std::string&, PeerConnection& connection) {
    connection.Send(Answer(200, "Reply via proxy"));
  });
  const int proxy_port = proxy.Start();
  ASSERT_NE(proxy_port, 0);
  // Nothing listens behind the service address: only the proxy can answer.
  const testing::RefusingPort service;
  ASSERT_NE(service.port(), 0);
  ASSERT_EQ(setenv("http_proxy", LoopbackBase(proxy_port).c_str(), 1), 0);

  // Generous: a loaded machine may take long to schedule the proxy's thread.
  CurlPageFetcher fetcher(FetchLimits{milliseconds(5000), milliseconds(10000), kMaxPageBytes});
  const std::string url = PingUrl("http://127.0.0.2:" + std::to_string(service.port()), "1.2.3.4");
  const FetchResult result = fetcher.Fetch(url);
  proxy.Stop();
  EXPECT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "Reply via proxy");
  EXPECT_EQ(proxy.Targets(), std::vector<std::string>{url});
}

// A batch holds many pages at once: a page that grew by doubling would take up to twice
// its bytes (1 MiB for this one) and pass through every smaller buffer on the way.
TEST_F(CurlPageFetcherTest, PageOfAnnouncedLengthIsGivenItsRoomOnce) {
  constexpr std::size_t kPageBytes = 600 * 1024;
  HttpPeer peer;
  peer.HandleAny([](const std::string&, PeerConnection& connection) {
    connection.Send(Answer(200, std::string(kPageBytes, 'w')));
  });
  const int port = peer.Start();
  ASSERT_NE(port, 0);
  CurlPageFetcher fetcher;
  const FetchResult result = fetcher.Fetch(LoopbackBase(port) + "/whois");
  peer.Stop();
  ASSERT_TRUE(result.ok) << result.text.substr(0, 200);
  EXPECT_EQ(result.text.size(), kPageBytes);
  EXPECT_LT(result.text.capacity(), kPageBytes + kPageBytes / 8);
}

}  // namespace
}  // namespace orvelta
