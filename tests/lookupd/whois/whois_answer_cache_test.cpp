// The whois answer cache: kept per exact address for its time, bounded by entries and
// bytes, off at 0, failures never kept, and one question for requests that overlap.
#include "lookupd/whois/whois_answer_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace orvelta {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

struct Harness {
  explicit Harness(WhoisCacheSettings settings) : cache(settings, [this] { return now; }) {}

  // Answers `address`; the registries' page, when asked, is "page N for ADDRESS".
  AgedAnswer Ask(const std::string& address, int status = kHttpOk) {
    return cache.Answer(
        address,
        [&] {
          ++asked;
          return LookupAnswer{status, "page " + std::to_string(asked) + " for " + address,
                              "record"};
        },
        [](const LookupAnswer& answer) { return answer.status == kHttpOk; });
  }

  TimePoint now{};
  int asked = 0;
  WhoisAnswerCache cache;
};

TEST(WhoisAnswerCacheTest, KeepsEachAddressForItsTime) {
  Harness h({.max_entries = 10, .max_bytes = 1 << 20, .ttl = 60s});
  EXPECT_EQ(h.Ask("203.0.113.7").answer.body, "page 1 for 203.0.113.7");
  h.now += 59s;
  AgedAnswer kept = h.Ask("203.0.113.7");
  EXPECT_EQ(kept.answer.body, "page 1 for 203.0.113.7");
  EXPECT_EQ(kept.age, 59s);
  EXPECT_EQ(kept.source, AgedAnswer::Source::kKept);
  // Another address of the same block is asked of its own.
  EXPECT_EQ(h.Ask("203.0.113.8").answer.body, "page 2 for 203.0.113.8");
  h.now += 1s;  // the first page is now 60 s old: too old
  AgedAnswer fresh = h.Ask("203.0.113.7");
  EXPECT_EQ(fresh.answer.body, "page 3 for 203.0.113.7");
  EXPECT_EQ(fresh.age, 0s);
  // A failure to reach the registries is asked again.
  h.Ask("198.51.100.1", kHttpBadGateway);
  h.Ask("198.51.100.1");
  EXPECT_EQ(h.asked, 5);
}

TEST(WhoisAnswerCacheTest, BoundsDropTheLeastRecentlyUsed) {
  // Each entry costs its address, its page and the overhead.
  const std::size_t entry = 11 + 22 + 6 + kWhoisCacheEntryOverhead;
  struct Case {
    WhoisCacheSettings settings;
    int asked_after;  // for a, b, a (refreshing a), c, then a and b again
  };
  const Case cases[] = {
      {{.max_entries = 2, .max_bytes = 1 << 20, .ttl = 60s}, 4},  // c drops b
      {{.max_entries = 10, .max_bytes = 2 * entry, .ttl = 60s}, 4},
      {{.max_entries = 0, .max_bytes = 1 << 20, .ttl = 60s}, 6},  // 0 turns keeping off
      {{.max_entries = 10, .max_bytes = 0, .ttl = 60s}, 6},
      {{.max_entries = 10, .max_bytes = 1 << 20, .ttl = 0s}, 6},
      {{.max_entries = 10, .max_bytes = entry - 1, .ttl = 60s}, 6},  // no page fits
  };
  for (const auto& c : cases) {
    Harness h(c.settings);
    for (const char* address : {"203.0.113.1", "203.0.113.2", "203.0.113.1", "203.0.113.3",
                                "203.0.113.1", "203.0.113.2"}) {
      h.Ask(address);
    }
    EXPECT_EQ(h.asked, c.asked_after) << c.settings.max_entries << " " << c.settings.max_bytes;
    EXPECT_LE(h.cache.counts().bytes, c.settings.max_bytes);
    EXPECT_LE(h.cache.counts().entries, c.settings.max_entries);
  }
}

// Requests that arrive while an address is being asked share that one answer, with
// keeping off too. The question is held until all the others are known to wait.
TEST(WhoisAnswerCacheTest, OverlappingRequestsAskOnce) {
  constexpr int kRequests = 20;
  for (const WhoisCacheSettings settings :
       {WhoisCacheSettings{}, WhoisCacheSettings{.max_entries = 0}}) {
    WhoisAnswerCache cache(settings);
    std::atomic<int> asked{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<AgedAnswer>> answers;
    for (int i = 0; i < kRequests; ++i) {
      answers.push_back(std::async(std::launch::async, [&] {
        return cache.Answer(
            "203.0.113.7",
            [&] {
              ++asked;
              released.wait();
              return LookupAnswer{kHttpOk, "the page", "record"};
            },
            [](const LookupAnswer&) { return true; });
      }));
    }
    while (cache.counts().asked + cache.counts().shared < kRequests) std::this_thread::yield();
    release.set_value();
    for (auto& answer : answers) EXPECT_EQ(answer.get().answer.body, "the page");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(cache.counts().shared, kRequests - 1);
  }
}

}  // namespace
}  // namespace orvelta
