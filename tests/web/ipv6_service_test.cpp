// The app's service URLs with IPv6 on both ends: a service named by an IPv6 literal
// ("http://[::1]:PORT") and an IPv6 address in the query, fetched for real over ::1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "tests/web/loopback_peers.h"
#include "web/curl_page_fetcher.h"
#include "web/service_urls.h"

namespace orvelta {
namespace {

TEST(Ipv6ServiceTest, AnIpv6ServiceHostGetsTheIpv6AddressEncodedInTheQuery) {
  std::vector<std::string> targets;
  testing::HttpTestServer http;
  http.server().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    targets.push_back(request.target);
    response.set_content("Reply from 2001:db8::7", "text/plain");
  });
  const int port = http.Start("::1");
  if (port == 0) GTEST_SKIP() << "no IPv6 loopback on this host";
  const std::string base = "http://[::1]:" + std::to_string(port) + "/";

  CurlPageFetcher fetcher;
  for (const std::string& url : {PingUrl(base, "2001:db8::7"), WhoisUrl(base, "fe80::1%eth0")}) {
    const FetchResult result = fetcher.Fetch(url);
    EXPECT_TRUE(result.ok) << url << ": " << result.text;
  }
  http.Stop();
  // The colons and a zone's "%" are encoded, so the query keeps one value per key.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/co/Ping.vbs.asp?addr=2001%3Adb8%3A%3A7"
                         "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
                         "/whois/whois.php?InputQuery=fe80%3A%3A1%25eth0"
                         "&InputServer=--automatic--",
                     }));
}

}  // namespace
}  // namespace orvelta
