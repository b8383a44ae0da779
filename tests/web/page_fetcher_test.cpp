// The page fetchers against peers on 127.0.0.1: one suite for every fetcher, run over
// libcurl's on Linux and WinHTTP's under Wine (statuses, redirects, the size limit,
// time-outs, refusals, stop requests, bad URLs, many threads at once). What only
// libcurl's fetcher on Linux can show is in curl_page_fetcher_test.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/loopback_peers.h"
#include "web/page_verdicts.h"
#include "web/service_urls.h"
#ifdef _WIN32
#include "web/winhttp_page_fetcher.h"
#else
#include "web/curl_page_fetcher.h"
#endif

namespace orvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::Answer;
using testing::ChunkedAnswer;
using testing::HttpPeer;
using testing::LoopbackBase;
using testing::PeerConnection;
using testing::RefusingPort;
using testing::SilentListener;
using Kind = FetchFailureKind;

#ifdef _WIN32
struct WinHttpUnderTest {
  using Fetcher = WinHttpPageFetcher;
  // Every request goes straight to loopback: the system's proxy discovery could ask
  // the network for a configuration.
  static std::unique_ptr<Fetcher> Make(FetchLimits limits = {}) {
    return std::make_unique<Fetcher>(limits, ProxySettings::kDirect);
  }
  static void IsolateFromTheMachine() {}
  // Under Wine a page far over the limit (or chunked past 1 MiB + 1) can stall
  // WinHTTP's own reading while the peer still sends (a fault of Wine's, not of the
  // fetcher).
  static constexpr bool kStopsLargePagesReliably = false;
};
using FetchersUnderTest = ::testing::Types<WinHttpUnderTest>;
#else
struct CurlUnderTest {
  using Fetcher = CurlPageFetcher;
  static std::unique_ptr<Fetcher> Make(FetchLimits limits = {}) {
    return std::make_unique<Fetcher>(limits);
  }
  // Every request must go straight to loopback, whatever proxy the machine has.
  static void IsolateFromTheMachine() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }
  static constexpr bool kStopsLargePagesReliably = true;
};
using FetchersUnderTest = ::testing::Types<CurlUnderTest>;
#endif

// For a peer that never answers: short, so that waiting out the time-out stays quick.
constexpr FetchLimits kQuickLimits{milliseconds(2000), milliseconds(500), kMaxPageBytes};
// For peers that answer: a loaded machine (and Wine's start-up) may take far more than
// 500 ms to schedule the peer's thread, and these fetches must not fail for that.
constexpr FetchLimits kAnsweringPeerLimits{milliseconds(5000), milliseconds(10000), kMaxPageBytes};
// Far below the defaults' 5 s and 15 s: ending within it shows that no time-out was waited.
constexpr milliseconds kPromptly{4000};
constexpr std::size_t kMiB = 1024 * 1024;

struct TimedFetch {
  FetchResult result;
  milliseconds took;
};

TimedFetch FetchTimed(PageFetcher& fetcher, const std::string& url, std::stop_token stop = {}) {
  const auto start = steady_clock::now();
  FetchResult result = fetcher.Fetch(url, stop);
  return {std::move(result), std::chrono::duration_cast<milliseconds>(steady_clock::now() - start)};
}

void ExpectOneLineFailure(const FetchResult& result) {
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.text.starts_with("Fetch ")) << result.text;
  EXPECT_EQ(result.text.find_first_of("\r\n"), std::string::npos) << result.text;
  EXPECT_NE(result.failure_kind, Kind::kNone);
  EXPECT_FALSE(result.reason.empty());
  EXPECT_EQ(PingVerdict(result), kStatusFailed);
  EXPECT_EQ(WhoisVerdict(result), kStatusFailed);
}

// Sends the head of an answer, then its body one byte at a time, `gap` apart, for as
// long as the client listens (bounded, so a peer never outlives its test by much).
void SendSlowly(PeerConnection& connection, milliseconds gap) {
  constexpr int kBodyBytes = 400;
  if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyBytes) +
                       "\r\nConnection: close\r\n\r\n")) {
    return;
  }
  for (int i = 0; i < kBodyBytes && connection.Send("a"); ++i) std::this_thread::sleep_for(gap);
}

template <typename UnderTest>
class PageFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override { UnderTest::IsolateFromTheMachine(); }
  void TearDown() override { UnderTest::IsolateFromTheMachine(); }
};
TYPED_TEST_SUITE(PageFetcherTest, FetchersUnderTest);

TYPED_TEST(PageFetcherTest, DefaultLimits) {
  const auto fetcher = TypeParam::Make();
  EXPECT_EQ(fetcher->limits().connect_timeout, milliseconds(5000));
  EXPECT_EQ(fetcher->limits().transfer_timeout, milliseconds(15000));
  EXPECT_EQ(fetcher->limits().max_page_bytes, std::size_t{1024 * 1024});
}

TYPED_TEST(PageFetcherTest, ServicesReceiveTheExactRequestTarget) {
  HttpPeer peer;
  for (const char* path : {"/co/Ping.vbs.asp", "/whois/whois.php"}) {
    peer.Handle(path, [](const std::string&, PeerConnection& connection) {
      connection.Send(Answer(200, "Reply from 10.0.0.1"));
    });
  }
  const int port = peer.Start();
  ASSERT_NE(port, 0);
  const std::string base = LoopbackBase(port);
  const auto fetcher = TypeParam::Make(kAnsweringPeerLimits);
  for (const std::string& url :
       {PingUrl(base, "10.0.0.1"), WhoisUrl(base, "10.0.0.1"), PingUrl(base, "1.2.3.4&ttl=1 #"),
        WhoisUrl(base, "1.2.3.4&ttl=1 #")}) {
    const FetchResult result = fetcher->Fetch(url);
    EXPECT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, "Reply from 10.0.0.1");
  }
  peer.Stop();
  EXPECT_EQ(peer.Targets(), (std::vector<std::string>{
                                "/co/Ping.vbs.asp?addr=10.0.0.1"
                                "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
                                "/whois/whois.php?InputQuery=10.0.0.1&InputServer=--automatic--",
                                "/co/Ping.vbs.asp?addr=1.2.3.4%26ttl%3D1%20%23"
                                "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
                                "/whois/whois.php?InputQuery=1.2.3.4%26ttl%3D1%20%23"
                                "&InputServer=--automatic--",
                            }));
}

struct PageCase {
  const char* path;
  int status;
  std::string answer;
  bool ok;
  std::string text;  // the page when ok, else the failure
  std::string_view ping_verdict;
};

TYPED_TEST(PageFetcherTest, PagesStatusesAndRedirects) {
  const PageCase cases[] = {
      {"/normal", 200, Answer(200, "Reply from 10.0.0.1"), true, "Reply from 10.0.0.1",
       kStatusPassed},
      {"/timed-out", 200, Answer(200, "Pinging 10.0.0.1\nRequest Timed out.\n"), true,
       "Pinging 10.0.0.1\nRequest Timed out.\n", kStatusFailed},
      {"/empty", 200, Answer(200, ""), true, "", kStatusPassed},
      {"/no-content", 204, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", true, "",
       kStatusPassed},
      // An error page would pass by its text; its status fails it.
      {"/server-error", 500, Answer(500, "Reply from 10.0.0.1"), false,
       "Fetch failed: the service answered with HTTP status 500: Reply from 10.0.0.1",
       kStatusFailed},
      {"/not-found", 404, Answer(404, "Reply from 10.0.0.1"), false,
       "Fetch failed: the service answered with HTTP status 404: Reply from 10.0.0.1",
       kStatusFailed},
      // Not followed: the page it points to would pass.
      {"/moved", 302, Answer(302, "Reply from 10.0.0.1", "Location: /normal\r\n"), false,
       "Fetch failed: the service answered with HTTP status 302: Reply from 10.0.0.1",
       kStatusFailed},
  };
  HttpPeer peer;
  for (const PageCase& c : cases) {
    peer.Handle(c.path, [&c](const std::string&, PeerConnection& connection) {
      connection.Send(c.answer);
    });
  }
  const int port = peer.Start();
  ASSERT_NE(port, 0);

  const auto fetcher = TypeParam::Make(kAnsweringPeerLimits);
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult result = fetcher->Fetch(LoopbackBase(port) + c.path);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(PingVerdict(result), c.ping_verdict);
    // Reports show the status even when the fetch failed because of it.
    EXPECT_EQ(result.http_status, c.status);
    if (!c.ok) {
      ExpectOneLineFailure(result);
      EXPECT_EQ(result.failure_kind, Kind::kHttpStatus);
    }
  }
  peer.Stop();
  std::vector<std::string> expected;
  for (const PageCase& c : cases) expected.push_back(c.path);
  EXPECT_EQ(peer.Targets(), expected);  // "/normal" only once: the redirect was not followed
}

// A refusing service's first line of body is its explanation: carried as plain text on
// one line, bounded, and left out when it is markup or blank.
TYPED_TEST(PageFetcherTest, RefusalsCarryTheServicesExplanation) {
  struct Case {
    const char* path;
    std::string answer;
    std::string explanation;
  };
  const std::string long_line(3000, 'x');
  const Case cases[] = {
      {"/no-root", Answer(502, "\r\n  whois root whois.example.net:43 has no address\r\nmore\n"),
       "whois root whois.example.net:43 has no address"},
      {"/busy", Answer(429, "too many requests; try later\n", "Retry-After: 7\r\n"),
       "too many requests; try later"},
      // Terminal escapes and a bidirectional override lose their control characters;
      // 8-bit text that is not UTF-8 is read as Latin-1.
      {"/controls", Answer(503, "\x1b[2Jbusy\tnow \xe2\x80\xae for you\n"), "[2Jbusy now for you"},
      {"/latin-1", Answer(502, "registry f\xfcr 203.0.113.7 down"),
       "registry f\xc3\xbcr 203.0.113.7 down"},
      {"/long", Answer(503, long_line), std::string(kServiceExplanationBytes, 'x')},
      {"/markup", Answer(502, "<html><body><h1>502 Bad Gateway</h1></body></html>\n"), ""},
      {"/empty", Answer(500, " \r\n\r\n"), ""},
  };
  HttpPeer peer;
  for (const Case& c : cases) {
    peer.Handle(c.path, [&c](const std::string&, PeerConnection& connection) {
      connection.Send(c.answer);
    });
  }
  const int port = peer.Start();
  ASSERT_NE(port, 0);
  const auto fetcher = TypeParam::Make(kAnsweringPeerLimits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult result = fetcher->Fetch(LoopbackBase(port) + c.path);
    ExpectOneLineFailure(result);
    EXPECT_EQ(result.failure_kind, Kind::kHttpStatus);
    EXPECT_EQ(result.service_explanation, c.explanation);
    EXPECT_EQ(result.reason, HttpStatusReason(result.http_status) +
                                 (c.explanation.empty() ? "" : ": " + c.explanation));
    EXPECT_EQ(result.text, "Fetch failed: " + result.reason);
  }
  EXPECT_EQ(fetcher->Fetch(LoopbackBase(port) + "/busy").retry_after, std::chrono::seconds(7));
  peer.Stop();
}

struct SizeCase {
  const char* path;
  std::size_t bytes;
  bool chunked;  // sent without a length, so only the bytes received can tell
  bool ok;
};

template <typename UnderTest>
void ExpectSizeCases(std::span<const SizeCase> cases, std::size_t limit) {
  HttpPeer peer;
  for (const SizeCase& c : cases) {
    peer.Handle(c.path, [&c](const std::string&, PeerConnection& connection) {
      const std::string body(c.bytes, 'a');
      connection.Send(c.chunked ? ChunkedAnswer(body) : Answer(200, body));
    });
  }
  const int port = peer.Start();
  ASSERT_NE(port, 0);
  const auto fetcher = UnderTest::Make(FetchLimits{milliseconds(5000), milliseconds(10000), limit});
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult result = fetcher->Fetch(LoopbackBase(port) + c.path);
    EXPECT_EQ(result.ok, c.ok) << result.text.substr(0, 200);
    if (c.ok) {
      EXPECT_EQ(result.text.size(), c.bytes);
    } else {
      ExpectOneLineFailure(result);
      EXPECT_EQ(result.failure_kind, Kind::kTooLarge);
      EXPECT_EQ(result.text,
                "Fetch failed: the page is larger than " + std::to_string(limit) + " bytes");
    }
  }
}

TYPED_TEST(PageFetcherTest, PagesOverTheSizeLimitFail) {
  std::vector<SizeCase> cases = {
      {"/one-mib", kMiB, false, true},
      {"/one-mib-chunked", kMiB, true, true},
      {"/one-mib-and-a-byte", kMiB + 1, false, false},
  };
  if (TypeParam::kStopsLargePagesReliably) {
    cases.push_back({"/five-mib", 5 * kMiB, false, false});
    cases.push_back({"/one-mib-and-a-byte-chunked", kMiB + 1, true, false});
    cases.push_back({"/five-mib-chunked", 5 * kMiB, true, false});
  }
  ExpectSizeCases<TypeParam>(cases, kMaxPageBytes);
}

// A page without a length is measured as it comes; a small limit shows the counting on
// every fetcher.
TYPED_TEST(PageFetcherTest, UnannouncedPagesAreCountedAsTheyCome) {
  constexpr std::size_t kLimit = 1000;
  const SizeCase cases[] = {
      {"/at-the-limit", kLimit, true, true},
      {"/a-byte-over", kLimit + 1, true, false},
      {"/far-over", 50 * kLimit, true, false},
  };
  ExpectSizeCases<TypeParam>(cases, kLimit);
}

TYPED_TEST(PageFetcherTest, RefusedConnectionFailsAtOnce) {
  const RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const auto fetcher = TypeParam::Make();  // default time-outs: nothing here may wait for them
  const TimedFetch fetched =
      FetchTimed(*fetcher, PingUrl(LoopbackBase(refusing.port()), "1.2.3.4"));
  ExpectOneLineFailure(fetched.result);
  EXPECT_EQ(fetched.result.failure_kind, Kind::kRefused);
  EXPECT_LT(fetched.took, kPromptly);
}

TYPED_TEST(PageFetcherTest, ServerThatNeverAnswersFailsWithinTheTransferTimeout) {
  const SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const auto fetcher = TypeParam::Make(kQuickLimits);
  const TimedFetch fetched = FetchTimed(*fetcher, WhoisUrl(LoopbackBase(silent.port()), "1.2.3.4"));
  ExpectOneLineFailure(fetched.result);
  EXPECT_EQ(fetched.result.failure_kind, Kind::kTimedOut);
  EXPECT_TRUE(fetched.result.text.starts_with("Fetch failed: Operation timed out after "))
      << fetched.result.text;
  // It waited for the time-out rather than failing on something else (the clocks of the
  // library and of the test may differ by a little).
  EXPECT_GE(fetched.took, kQuickLimits.transfer_timeout / 2);
  EXPECT_LT(fetched.took, kPromptly);
}

// Each byte comes well within any read time-out, so only a bound on the whole transfer
// ends this.
TYPED_TEST(PageFetcherTest, SlowBodyFailsWithinTheTransferTimeout) {
  HttpPeer peer;
  peer.Handle("/slow", [](const std::string&, PeerConnection& connection) {
    SendSlowly(connection, milliseconds(50));
  });
  const int port = peer.Start();
  ASSERT_NE(port, 0);
  const auto fetcher =
      TypeParam::Make(FetchLimits{milliseconds(2000), milliseconds(1000), kMaxPageBytes});
  const TimedFetch fetched = FetchTimed(*fetcher, LoopbackBase(port) + "/slow");
  ExpectOneLineFailure(fetched.result);
  EXPECT_EQ(fetched.result.failure_kind, Kind::kTimedOut);
  EXPECT_GE(fetched.took, milliseconds(500));
  EXPECT_LT(fetched.took, kPromptly);
}

TYPED_TEST(PageFetcherTest, StopRequestEndsTheTransferAtOnce) {
  for (const bool slow_body : {false, true}) {  // otherwise a peer that never answers
    SCOPED_TRACE(slow_body ? "slow body" : "silence");
    const SilentListener silent;
    HttpPeer peer;
    peer.Handle("/slow", [](const std::string&, PeerConnection& connection) {
      SendSlowly(connection, milliseconds(100));
    });
    const int port = slow_body ? peer.Start() : silent.port();
    ASSERT_NE(port, 0);
    const auto fetcher = TypeParam::Make();  // a 15 s transfer time-out to cut short
    std::stop_source stop;
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(milliseconds(300));
      stop.request_stop();
    });
    const TimedFetch fetched = FetchTimed(*fetcher, LoopbackBase(port) + "/slow", stop.get_token());
    ExpectOneLineFailure(fetched.result);
    EXPECT_EQ(fetched.result.text, "Fetch stopped before the page arrived");
    EXPECT_EQ(fetched.result.failure_kind, Kind::kStopped);
    EXPECT_LT(fetched.took, kPromptly);
  }
}

TYPED_TEST(PageFetcherTest, StopRequestedBeforehandSendsNothing) {
  HttpPeer peer;
  const int port = peer.Start();
  ASSERT_NE(port, 0);
  std::stop_source stop;
  stop.request_stop();
  const auto fetcher = TypeParam::Make();
  const FetchResult result =
      fetcher->Fetch(PingUrl(LoopbackBase(port), "1.2.3.4"), stop.get_token());
  ExpectOneLineFailure(result);
  EXPECT_EQ(result.text, "Fetch stopped before it began");
  EXPECT_EQ(result.failure_kind, Kind::kStopped);
  peer.Stop();
  EXPECT_TRUE(peer.Targets().empty());
}

TYPED_TEST(PageFetcherTest, UnusableUrlsFailWithoutSendingAnything) {
  const auto fetcher = TypeParam::Make(kQuickLimits);
  for (const char* url : {"", "not a url", "file:///etc/hostname", "file:///c:/windows/win.ini",
                          "ftp://127.0.0.1:1/", "http://127.0.0.1:99999/"}) {
    SCOPED_TRACE(url);
    ExpectOneLineFailure(fetcher->Fetch(url));
  }
}

TYPED_TEST(PageFetcherTest, FetchesFromSeveralThreadsAtOnce) {
  HttpPeer peer;
  peer.Handle("/co/Ping.vbs.asp", [](const std::string& target, PeerConnection& connection) {
    const std::size_t start = target.find("addr=") + 5;
    connection.Send(Answer(200, target.substr(start, target.find('&') - start)));
  });
  const int port = peer.Start();
  ASSERT_NE(port, 0);
  constexpr int kThreads = 4;
  const auto fetcher = TypeParam::Make(kAnsweringPeerLimits);
  std::vector<FetchResult> results(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        results[i] = fetcher->Fetch(PingUrl(LoopbackBase(port), "10.0.0." + std::to_string(i)));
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
