// A busy service (429, 503) is asked again within the row's budget; anything else is
// handed on as it came; a row fails only when the budget runs out, naming the answer.
#include "cli/busy_retry_fetcher.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace orvelta::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Answers from a script, the last one for good.
class ScriptedFetcher final : public PageFetcher {
 public:
  explicit ScriptedFetcher(std::deque<FetchResult> script) : script_(std::move(script)) {}
  FetchResult Fetch(const std::string&, std::stop_token) override {
    ++asked;
    FetchResult next = script_.front();
    if (script_.size() > 1) script_.pop_front();
    return next;
  }
  int asked = 0;

 private:
  std::deque<FetchResult> script_;
};

// A refusal as a real fetcher makes it, with the service's explanation in its body.
FetchResult Busy(int status, std::optional<seconds> retry_after = std::nullopt) {
  FetchResult busy = RefusedFetch(status, "busy; try again shortly\n");
  busy.retry_after = retry_after;
  return busy;
}

const FetchResult kPage{true, "Reply from 198.51.100.7", 200};
constexpr BusyRetryLimits kQuick{
    .budget = milliseconds(400), .first_wait = milliseconds(10), .most_wait = milliseconds(40)};

TEST(BusyRetryFetcherTest, WaitsOutABusyServiceWithinTheBudget) {
  struct Case {
    const char* name;
    std::deque<FetchResult> script;
    bool ok;
    int asked;  // 0: as many as the budget allows
    const char* reason_part;
  };
  const Case cases[] = {
      {"429 then a page", {Busy(429), Busy(429, seconds(0)), kPage}, true, 3, "Reply from"},
      {"503 then a page", {Busy(503), kPage}, true, 2, "Reply from"},
      {"other refusals are final", {Busy(404), kPage}, false, 1, "HTTP status 404"},
      {"no answer is final",
       {FetchResult{false, "Fetch failed: Couldn't connect", 0}, kPage},
       false,
       1,
       "Couldn't connect"},
      {"busy to the end",
       {Busy(503)},
       false,
       0,
       "HTTP status 503: busy; try again shortly (asked "},
      {"a wait beyond the budget is not begun",
       {Busy(429, seconds(30)), kPage},
       false,
       1,
       "HTTP status 429: busy; try again shortly (asked 1 time in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFetcher inner(c.script);
    BusyRetryFetcher fetcher(inner, kQuick);
    const auto started = Clock::now();
    const FetchResult result = fetcher.Fetch("http://ping.test/");
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_NE(result.text.find(c.reason_part), std::string::npos) << result.text;
    // The row's reason says the same as the field, the service's words and the wait.
    if (!result.ok && result.http_status != 0) {
      EXPECT_EQ("Fetch failed: " + result.reason, result.text);
    }
    if (c.script.front().retry_after == seconds(30)) {
      EXPECT_NE(result.text.find("; it asked for 30 s more, beyond the row's 0.4 s budget)"),
                std::string::npos)
          << result.text;
    }
    if (c.asked > 0) {
      EXPECT_EQ(inner.asked, c.asked);
    } else {
      EXPECT_GT(inner.asked, 3);
    }
    // Generous: the budget plus scheduling on a loaded machine.
    EXPECT_LT(Clock::now() - started, kQuick.budget + milliseconds(2000));
  }
}

TEST(BusyRetryFetcherTest, AStopEndsTheWait) {
  ScriptedFetcher inner({Busy(503, seconds(10))});
  BusyRetryFetcher fetcher(inner, {.budget = milliseconds(60000)});
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    stop.request_stop();
  });
  const auto started = Clock::now();
  EXPECT_FALSE(fetcher.Fetch("http://ping.test/", stop.get_token()).ok);
  EXPECT_LT(Clock::now() - started, seconds(5));  // not the 10 s the service asked for
  EXPECT_EQ(inner.asked, 1);
}

}  // namespace
}  // namespace orvelta::cli
