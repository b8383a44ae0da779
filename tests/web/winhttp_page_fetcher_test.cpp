// The WinHTTP fetcher against peers on 127.0.0.1, under Wine in CI: the same rules as
// the libcurl fetcher's tests (statuses, size limit, time-outs, refusals, redirects,
// stop requests).
#include "web/winhttp_page_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/winsock_peers.h"
#include "web/page_verdicts.h"
#include "web/service_urls.h"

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

// Every request here goes straight to loopback: the system's proxy discovery could ask
// the network for a configuration.
constexpr ProxySettings kDirect = ProxySettings::kDirect;

// For a peer that never answers: short, so that waiting out the time-out stays quick.
constexpr FetchLimits kQuickLimits{milliseconds(2000), milliseconds(500), kMaxPageBytes};
// For peers that answer: a loaded machine (and Wine's start-up) may take far more than
// 500 ms to schedule the peer's thread, and these fetches must not fail for that.
constexpr FetchLimits kAnsweringPeerLimits{milliseconds(5000), milliseconds(10000), kMaxPageBytes};
// Far below the defaults' 5 s and 15 s: ending within it shows that no time-out was waited.
constexpr milliseconds kPromptly{4000};

struct TimedFetch {
  FetchResult result;
  milliseconds took;
};

TimedFetch FetchTimed(WinHttpPageFetcher& fetcher, const std::string& url,
                      std::stop_token stop = {}) {
  const auto start = steady_clock::now();
  FetchResult result = fetcher.Fetch(url, stop);
  return {std::move(result), std::chrono::duration_cast<milliseconds>(steady_clock::now() - start)};
}

void ExpectOneLineFailure(const FetchResult& result) {
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.text.empty());
  EXPECT_TRUE(result.text.starts_with("Fetch ")) << result.text;
  EXPECT_EQ(result.text.find_first_of("\r\n"), std::string::npos) << result.text;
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

TEST(WinHttpPageFetcherTest, DefaultLimits) {
  const WinHttpPageFetcher fetcher;
  EXPECT_EQ(fetcher.limits().connect_timeout, milliseconds(5000));
  EXPECT_EQ(fetcher.limits().transfer_timeout, milliseconds(15000));
  EXPECT_EQ(fetcher.limits().max_page_bytes, std::size_t{1024 * 1024});
}

struct PageCase {
  const char* path;
  int status;
  std::string answer;
  bool ok;
  std::string text;  // the page when ok, else the failure
};

TEST(WinHttpPageFetcherTest, PagesStatusesAndRedirects) {
  const PageCase cases[] = {
      {"/normal", 200, Answer(200, "Reply from 10.0.0.1"), true, "Reply from 10.0.0.1"},
      {"/empty", 200, Answer(200, ""), true, ""},
      {"/no-content", 204, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", true, ""},
      // An error page would pass by its text; its status fails it.
      {"/server-error", 500, Answer(500, "Reply from 10.0.0.1"), false,
       "Fetch failed: the service answered with HTTP status 500"},
      {"/not-found", 404, Answer(404, "Reply from 10.0.0.1"), false,
       "Fetch failed: the service answered with HTTP status 404"},
      // Not followed: the page it points to would pass.
      {"/moved", 302, Answer(302, "Reply from 10.0.0.1", "Location: /normal\r\n"), false,
       "Fetch failed: the service answered with HTTP status 302"},
  };
  HttpPeer peer;
  for (const PageCase& c : cases) {
    peer.Handle(c.path, [&c](const std::string&, PeerConnection& connection) {
      connection.Send(c.answer);
    });
  }
  const int port = peer.Start();
  ASSERT_NE(port, 0);

  WinHttpPageFetcher fetcher(kAnsweringPeerLimits, kDirect);
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult result = fetcher.Fetch(LoopbackBase(port) + c.path);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.http_status, c.status);
    if (!c.ok) ExpectOneLineFailure(result);
  }
  peer.Stop();
  std::vector<std::string> expected;
  for (const PageCase& c : cases) expected.push_back(c.path);
  EXPECT_EQ(peer.Targets(), expected);  // "/normal" only once: the redirect was not followed
}

TEST(WinHttpPageFetcherTest, ServicesReceiveTheExactRequestTarget) {
  HttpPeer peer;
  for (const char* path : {"/co/Ping.vbs.asp", "/whois/whois.php"}) {
    peer.Handle(path, [](const std::string&, PeerConnection& connection) {
      connection.Send(Answer(200, "Reply from 10.0.0.1"));
    });
  }
  const int port = peer.Start();
  ASSERT_NE(port, 0);
  const std::string base = LoopbackBase(port);
  WinHttpPageFetcher fetcher(kAnsweringPeerLimits, kDirect);
  for (const std::string& url : {PingUrl(base, "10.0.0.1"), WhoisUrl(base, "1.2.3.4&ttl=1 #")}) {
    const FetchResult result = fetcher.Fetch(url);
    EXPECT_TRUE(result.ok) << result.text;
  }
  peer.Stop();
  EXPECT_EQ(peer.Targets(), (std::vector<std::string>{
                                "/co/Ping.vbs.asp?addr=10.0.0.1"
                                "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
                                "/whois/whois.php?InputQuery=1.2.3.4%26ttl%3D1%20%23"
                                "&InputServer=--automatic--",
                            }));
}

struct SizeCase {
  const char* path;
  std::size_t bytes;
  bool chunked;  // sent without a length, so only the bytes received can tell
  bool ok;
};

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
  WinHttpPageFetcher fetcher(FetchLimits{milliseconds(5000), milliseconds(10000), limit},
                             kDirect);
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult result = fetcher.Fetch(LoopbackBase(port) + c.path);
    EXPECT_EQ(result.ok, c.ok) << result.text.substr(0, 200);
    if (c.ok) {
      EXPECT_EQ(result.text.size(), c.bytes);
    } else {
      ExpectOneLineFailure(result);
      EXPECT_EQ(result.text,
                "Fetch failed: the page is larger than " + std::to_string(limit) + " bytes");
    }
  }
}

TEST(WinHttpPageFetcherTest, PagesOverTheSizeLimitFail) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const SizeCase cases[] = {
      {"/one-mib", kMiB, false, true},
      {"/one-mib-chunked", kMiB, true, true},
      {"/one-mib-and-a-byte", kMiB + 1, false, false},
  };
  ExpectSizeCases(cases, kMaxPageBytes);
}

// A page without a length is measured as it comes. Under Wine a chunked page that the
// fetcher stops reading at 1 MiB + 1 now and then stalls WinHTTP's own chunk reading
// (a fault of Wine's, not of the fetcher), so the counting is shown with a small limit.
TEST(WinHttpPageFetcherTest, UnannouncedPagesAreCountedAsTheyCome) {
  constexpr std::size_t kLimit = 1000;
  const SizeCase cases[] = {
      {"/at-the-limit", kLimit, true, true},
      {"/a-byte-over", kLimit + 1, true, false},
      {"/far-over", 50 * kLimit, true, false},
  };
  ExpectSizeCases(cases, kLimit);
}

TEST(WinHttpPageFetcherTest, RefusedConnectionFailsAtOnce) {
  const RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  // Default time-outs: nothing here may wait for them.
  WinHttpPageFetcher fetcher(FetchLimits{}, kDirect);
  const TimedFetch fetched = FetchTimed(fetcher, PingUrl(LoopbackBase(refusing.port()), "1.2.3.4"));
  ExpectOneLineFailure(fetched.result);
  EXPECT_LT(fetched.took, kPromptly);
}

TEST(WinHttpPageFetcherTest, ServerThatNeverAnswersFailsWithinTheTransferTimeout) {
  const SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  WinHttpPageFetcher fetcher(kQuickLimits, kDirect);
  const TimedFetch fetched = FetchTimed(fetcher, WhoisUrl(LoopbackBase(silent.port()), "1.2.3.4"));
  ExpectOneLineFailure(fetched.result);
  EXPECT_EQ(fetched.result.text, "Fetch failed: Operation timed out after 500 milliseconds");
  EXPECT_GE(fetched.took, kQuickLimits.transfer_timeout / 2);
  EXPECT_LT(fetched.took, kPromptly);
}

// Each byte comes well within any read time-out, so only a bound on the whole transfer
// ends this.
TEST(WinHttpPageFetcherTest, SlowBodyFailsWithinTheTransferTimeout) {
  HttpPeer peer;
  peer.Handle("/slow", [](const std::string&, PeerConnection& connection) {
    SendSlowly(connection, milliseconds(50));
  });
  const int port = peer.Start();
  ASSERT_NE(port, 0);
  WinHttpPageFetcher fetcher(FetchLimits{milliseconds(2000), milliseconds(1000), kMaxPageBytes},
                             kDirect);
  const TimedFetch fetched = FetchTimed(fetcher, LoopbackBase(port) + "/slow");
  ExpectOneLineFailure(fetched.result);
  EXPECT_GE(fetched.took, milliseconds(500));
  EXPECT_LT(fetched.took, kPromptly);
}

struct StopCase {
  const char* name;
  bool slow_body;  // otherwise a peer that never answers
};

TEST(WinHttpPageFetcherTest, StopRequestEndsTheTransferAtOnce) {
  for (const StopCase& c : {StopCase{"silence", false}, StopCase{"slow body", true}}) {
    SCOPED_TRACE(c.name);
    const SilentListener silent;
    HttpPeer peer;
    peer.Handle("/slow", [](const std::string&, PeerConnection& connection) {
      SendSlowly(connection, milliseconds(100));
    });
    const int port = c.slow_body ? peer.Start() : silent.port();
    ASSERT_NE(port, 0);
    // A 15 s transfer time-out that the stop must cut short.
    WinHttpPageFetcher fetcher(FetchLimits{}, kDirect);
    std::stop_source stop;
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(milliseconds(300));
      stop.request_stop();
    });
    const TimedFetch fetched = FetchTimed(fetcher, LoopbackBase(port) + "/slow", stop.get_token());
    ExpectOneLineFailure(fetched.result);
    EXPECT_EQ(fetched.result.text, "Fetch stopped before the page arrived");
    EXPECT_LT(fetched.took, kPromptly);
  }
}

TEST(WinHttpPageFetcherTest, StopRequestedBeforehandSendsNothing) {
  HttpPeer peer;
  const int port = peer.Start();
  ASSERT_NE(port, 0);
  std::stop_source stop;
  stop.request_stop();
  WinHttpPageFetcher fetcher(FetchLimits{}, kDirect);
  const FetchResult result = fetcher.Fetch(PingUrl(LoopbackBase(port), "1.2.3.4"), stop.get_token());
  ExpectOneLineFailure(result);
  EXPECT_EQ(result.text, "Fetch stopped before it began");
  peer.Stop();
  EXPECT_TRUE(peer.Targets().empty());
}

TEST(WinHttpPageFetcherTest, UnusableUrlsFailWithoutSendingAnything) {
  WinHttpPageFetcher fetcher(kQuickLimits, kDirect);
  for (const char* url :
       {"", "not a url", "file:///c:/windows/win.ini", "ftp://127.0.0.1:1/", "http://127.0.0.1:99999/"}) {
    SCOPED_TRACE(url);
    ExpectOneLineFailure(fetcher.Fetch(url));
  }
}

TEST(WinHttpPageFetcherTest, FetchesFromSeveralThreadsAtOnce) {
  HttpPeer peer;
  peer.Handle("/co/Ping.vbs.asp", [](const std::string& target, PeerConnection& connection) {
    const std::size_t start = target.find("addr=") + 5;
    connection.Send(Answer(200, target.substr(start, target.find('&') - start)));
  });
  const int port = peer.Start();
  ASSERT_NE(port, 0);
  constexpr int kThreads = 4;
  WinHttpPageFetcher fetcher(kAnsweringPeerLimits, kDirect);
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
