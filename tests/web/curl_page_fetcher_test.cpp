#include "web/curl_page_fetcher.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/loopback_peers.h"
#include "web/page_verdicts.h"
#include "web/service_urls.h"

namespace orvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::FullBacklogListener;
using testing::HttpTestServer;
using testing::LoopbackBase;
using testing::RefusingPort;
using testing::SilentListener;

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// For a peer that never answers: short, so that waiting out the time-out stays quick.
constexpr FetchLimits kQuickLimits{milliseconds(2000), milliseconds(300), kMaxPageBytes};
// For peers that answer: a loaded machine may take far more than 300 ms to schedule the
// server's thread, and these fetches must not fail for that.
constexpr FetchLimits kAnsweringPeerLimits{milliseconds(5000), milliseconds(10000), kMaxPageBytes};

// Far below the defaults' 5 s and 15 s: ending within it shows that no time-out was waited.
constexpr milliseconds kPromptly{4000};

// What a fetch returned and how long it took.
struct TimedFetch {
  FetchResult result;
  milliseconds took;
};

TimedFetch FetchTimed(CurlPageFetcher& fetcher, const std::string& url, std::stop_token stop = {}) {
  const auto start = steady_clock::now();
  FetchResult result = fetcher.Fetch(url, stop);
  return {std::move(result), std::chrono::duration_cast<milliseconds>(steady_clock::now() - start)};
}

void ExpectOneLineFailure(const FetchResult& result) {
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.text.empty());
  EXPECT_EQ(result.text.find_first_of("\r\n"), std::string::npos) << result.text;
  EXPECT_EQ(PingVerdict(result), kStatusFailed);
  EXPECT_EQ(WhoisVerdict(result), kStatusFailed);
}

class CurlPageFetcherTest : public ::testing::Test {
 protected:
  // Every request here must go straight to loopback, whatever proxy the machine has.
  void SetUp() override {
    for (const char* name : kProxyVariables) unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kProxyVariables) unsetenv(name);
  }
};

TEST_F(CurlPageFetcherTest, DefaultLimits) {
  const CurlPageFetcher fetcher;
  EXPECT_EQ(fetcher.limits().connect_timeout, milliseconds(5000));
  EXPECT_EQ(fetcher.limits().transfer_timeout, milliseconds(15000));
  EXPECT_EQ(fetcher.limits().max_page_bytes, std::size_t{1024 * 1024});
}

TEST_F(CurlPageFetcherTest, ServicesReceiveTheExactRequestTarget) {
  std::mutex mutex;
  std::vector<std::string> targets;
  HttpTestServer http;
  http.server().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex);
    targets.push_back(request.target);
    response.set_content("Reply from 10.0.0.1", "text/plain");
  });
  const int port = http.Start();
  ASSERT_NE(port, 0);
  const std::string base = LoopbackBase(port);

  CurlPageFetcher fetcher;
  for (const std::string& url :
       {PingUrl(base, "10.0.0.1"), WhoisUrl(base, "10.0.0.1"), PingUrl(base, "1.2.3.4&ttl=1 #")}) {
    const FetchResult result = fetcher.Fetch(url);
    EXPECT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, "Reply from 10.0.0.1");
  }
  http.Stop();
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/co/Ping.vbs.asp?addr=10.0.0.1"
                         "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
                         "/whois/whois.php?InputQuery=10.0.0.1&InputServer=--automatic--",
                         "/co/Ping.vbs.asp?addr=1.2.3.4%26ttl%3D1%20%23"
                         "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
                     }));
}

struct PageCase {
  const char* path;
  int status;
  const char* body;
  bool ok;
  std::string_view ping_verdict;
};

constexpr PageCase kPageCases[] = {
    {"/normal", 200, "Reply from 10.0.0.1: bytes=32 time<1ms TTL=64", true, kStatusPassed},
    {"/timed-out", 200, "Pinging 10.0.0.1\nRequest Timed out.\n", true, kStatusFailed},
    {"/empty", 200, "", true, kStatusPassed},
    {"/no-content", 204, "", true, kStatusPassed},
    // An error page would pass by its text; its status fails it.
    {"/server-error", 500, "Reply from 10.0.0.1", false, kStatusFailed},
    {"/not-found", 404, "Reply from 10.0.0.1", false, kStatusFailed},
    // Not followed: the page it points to would pass.
    {"/moved", 302, "Reply from 10.0.0.1", false, kStatusFailed},
};

TEST_F(CurlPageFetcherTest, PagesAndStatuses) {
  std::map<std::string, const PageCase*> by_path;
  for (const PageCase& c : kPageCases) by_path[c.path] = &c;
  int requests_for_normal = 0;
  HttpTestServer http;
  http.server().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    const PageCase& c = *by_path.at(request.path);
    if (c.status == 302) response.set_header("Location", "/normal");
    if (request.path == "/normal") ++requests_for_normal;
    response.status = c.status;
    response.set_content(c.body, "text/plain");
  });
  const int port = http.Start();
  ASSERT_NE(port, 0);

  CurlPageFetcher fetcher(kAnsweringPeerLimits);
  for (const PageCase& c : kPageCases) {
    SCOPED_TRACE(c.path);
    const FetchResult result = fetcher.Fetch(LoopbackBase(port) + c.path);
    EXPECT_EQ(result.ok, c.ok) << result.text;
    if (c.ok) {
      EXPECT_EQ(result.text, c.body);
    } else {
      ExpectOneLineFailure(result);
    }
    EXPECT_EQ(PingVerdict(result), c.ping_verdict);
    // Reports show the status even when the fetch failed because of it.
    EXPECT_EQ(result.http_status, c.status);
  }
  http.Stop();
  EXPECT_EQ(requests_for_normal, 1);
}

struct SizeCase {
  const char* path;
  std::size_t bytes;
  bool chunked;  // sent without a length, so only the bytes received can tell
  bool ok;
};

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr SizeCase kSizeCases[] = {
    {"/one-mib", kMiB, false, true},
    {"/one-mib-chunked", kMiB, true, true},
    {"/one-mib-and-a-byte", kMiB + 1, false, false},
    {"/one-mib-and-a-byte-chunked", kMiB + 1, true, false},
    {"/five-mib", 5 * kMiB, false, false},
    {"/five-mib-chunked", 5 * kMiB, true, false},
};

TEST_F(CurlPageFetcherTest, PagesOverTheSizeLimitFail) {
  std::map<std::string, const SizeCase*> by_path;
  for (const SizeCase& c : kSizeCases) by_path[c.path] = &c;
  HttpTestServer http;
  http.server().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    const SizeCase& c = *by_path.at(request.path);
    if (!c.chunked) {
      response.set_content(std::string(c.bytes, 'a'), "text/plain");
      return;
    }
    const std::size_t total = c.bytes;
    response.set_chunked_content_provider(
        "text/plain", [total](std::size_t offset, httplib::DataSink& sink) {
          const std::string chunk(std::min(kChunkBytes, total - offset), 'a');
          if (!sink.write(chunk.data(), chunk.size())) return false;
          if (offset + chunk.size() == total) sink.done();
          return true;
        });
  });
  const int port = http.Start();
  ASSERT_NE(port, 0);

  CurlPageFetcher fetcher(FetchLimits{milliseconds(2000), milliseconds(10000), kMaxPageBytes});
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.path);
    const FetchResult result = fetcher.Fetch(LoopbackBase(port) + c.path);
    EXPECT_EQ(result.ok, c.ok) << result.text.substr(0, 200);
    if (c.ok) {
      EXPECT_EQ(result.text.size(), c.bytes);
    } else {
      ExpectOneLineFailure(result);
    }
  }
}

TEST_F(CurlPageFetcherTest, RefusedConnectionFailsAtOnce) {
  const RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  CurlPageFetcher fetcher;  // default time-outs: nothing here may wait for them
  const TimedFetch fetched = FetchTimed(fetcher, PingUrl(LoopbackBase(refusing.port()), "1.2.3.4"));
  ExpectOneLineFailure(fetched.result);
  EXPECT_LT(fetched.took, kPromptly);
}

TEST_F(CurlPageFetcherTest, ServerThatNeverAnswersFailsWithinTheTransferTimeout) {
  const SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  CurlPageFetcher fetcher(kQuickLimits);
  const TimedFetch fetched = FetchTimed(fetcher, WhoisUrl(LoopbackBase(silent.port()), "1.2.3.4"));
  ExpectOneLineFailure(fetched.result);
  // It waited for the time-out rather than failing on something else (the clocks of the
  // library and of the test may differ by a little).
  EXPECT_GE(fetched.took, kQuickLimits.transfer_timeout / 2);
  EXPECT_LT(fetched.took, kPromptly);
}

TEST_F(CurlPageFetcherTest, HostThatNeverCompletesTheHandshakeFailsWithinTheConnectTimeout) {
  const FullBacklogListener full;
  ASSERT_NE(full.port(), 0);
  CurlPageFetcher fetcher(FetchLimits{milliseconds(300), milliseconds(15000), kMaxPageBytes});
  const TimedFetch fetched = FetchTimed(fetcher, PingUrl(LoopbackBase(full.port()), "1.2.3.4"));
  ExpectOneLineFailure(fetched.result);
  EXPECT_LT(fetched.took, kPromptly);
}

TEST_F(CurlPageFetcherTest, StopRequestEndsTheTransferEarly) {
  const SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  CurlPageFetcher fetcher;  // a 15 s transfer time-out that the stop must cut short
  std::stop_source stop;
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(milliseconds(100));
    stop.request_stop();
  });
  const TimedFetch fetched =
      FetchTimed(fetcher, PingUrl(LoopbackBase(silent.port()), "1.2.3.4"), stop.get_token());
  ExpectOneLineFailure(fetched.result);
  EXPECT_LT(fetched.took, kPromptly);
}

TEST_F(CurlPageFetcherTest, StopRequestedBeforehandSendsNothing) {
  int requests = 0;
  HttpTestServer http;
  http.server().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("Reply", "text/plain");
  });
  const int port = http.Start();
  ASSERT_NE(port, 0);
  std::stop_source stop;
  stop.request_stop();
  CurlPageFetcher fetcher;
  ExpectOneLineFailure(fetcher.Fetch(PingUrl(LoopbackBase(port), "1.2.3.4"), stop.get_token()));
  http.Stop();
  EXPECT_EQ(requests, 0);
}

TEST_F(CurlPageFetcherTest, ProxyFromTheEnvironmentIsUsed) {
  std::string proxied_target;
  HttpTestServer proxy;
  proxy.server().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    proxied_target = request.target;
    response.set_content("Reply via proxy", "text/plain");
  });
  const int proxy_port = proxy.Start();
  ASSERT_NE(proxy_port, 0);
  // Nothing listens behind the service address: only the proxy can answer.
  const RefusingPort service;
  ASSERT_NE(service.port(), 0);
  ASSERT_EQ(setenv("http_proxy", LoopbackBase(proxy_port).c_str(), 1), 0);

  CurlPageFetcher fetcher(kAnsweringPeerLimits);
  const std::string url = PingUrl("http://127.0.0.2:" + std::to_string(service.port()), "1.2.3.4");
  const FetchResult result = fetcher.Fetch(url);
  proxy.Stop();
  EXPECT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "Reply via proxy");
  EXPECT_EQ(proxied_target, url);
}

TEST_F(CurlPageFetcherTest, UnusableUrlsFailWithoutSendingAnything) {
  CurlPageFetcher fetcher(kQuickLimits);
  for (const char* url :
       {"", "not a url", "file:///etc/hostname", "ftp://127.0.0.1:1/", "http://127.0.0.1:99999/"}) {
    SCOPED_TRACE(url);
    ExpectOneLineFailure(fetcher.Fetch(url));
  }
}

TEST_F(CurlPageFetcherTest, FetchesFromSeveralThreadsAtOnce) {
  HttpTestServer http;
  http.server().Get(".*", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.get_param_value("addr"), "text/plain");
  });
  const int port = http.Start();
  ASSERT_NE(port, 0);

  constexpr int kThreads = 4;
  CurlPageFetcher fetcher(kAnsweringPeerLimits);
  std::vector<FetchResult> results(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        results[i] = fetcher.Fetch(PingUrl(LoopbackBase(port), "10.0.0." + std::to_string(i)));
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(results[i].ok) << results[i].text;
    EXPECT_EQ(results[i].text, "10.0.0." + std::to_string(i));
  }
}

}  // namespace
}  // namespace orvelta
