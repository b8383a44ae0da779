#include "web/page_verdicts.h"

#include <gtest/gtest.h>

#include <string_view>

#include "web/page_fetcher.h"

namespace orvelta {
namespace {

struct VerdictCase {
  std::string_view page;
  std::string_view verdict;
};

constexpr VerdictCase kPingCases[] = {
    {"Reply from 10.0.0.1: bytes=32 time<1ms TTL=64", kStatusPassed},
    {"", kStatusPassed},
    {"Pinging 10.0.0.1 ...\r\nRequest Timed out.\r\n", kStatusFailed},
    {"Timed out", kStatusFailed},
    {"Destination host: Bad destination", kStatusFailed},
    {"Bad destination, and then Timed out", kStatusFailed},
    // Case counts, and the words must stand together.
    {"Request timed out.", kStatusPassed},
    {"TIMED OUT", kStatusPassed},
    {"bad destination", kStatusPassed},
    {"Timed  out", kStatusPassed},
    {"Timed ou", kStatusPassed},
    // The whole page is searched, past a NUL too.
    {std::string_view("\0Timed out", 10), kStatusFailed},
    {std::string_view("ok\0Bad destination", 18), kStatusFailed},
    // The whois failure text is no ping failure.
    {"No match for 10.0.0.1", kStatusPassed},
};

constexpr VerdictCase kWhoisCases[] = {
    {"NetRange: 10.0.0.0 - 10.255.255.255\nOrgName: Example", kStatusPassed},
    {"", kStatusPassed},
    {"No match for \"10.0.0.1\".", kStatusFailed},
    {"Query done.\nNo match for", kStatusFailed},
    {"no match for 10.0.0.1", kStatusPassed},
    {"No match fo", kStatusPassed},
    {std::string_view("\0No match for", 13), kStatusFailed},
    // The ping failure texts are no whois failure.
    {"Timed out", kStatusPassed},
};

TEST(PageVerdictsTest, PingPage) {
  for (const VerdictCase& c : kPingCases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(PingVerdict(c.page), c.verdict);
  }
}

TEST(PageVerdictsTest, WhoisPage) {
  for (const VerdictCase& c : kWhoisCases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(WhoisVerdict(c.page), c.verdict);
  }
}

TEST(PageVerdictsTest, FetchedPageIsJudgedByItsText) {
  EXPECT_EQ(PingVerdict(FetchResult{true, ""}), kStatusPassed);
  EXPECT_EQ(PingVerdict(FetchResult{true, "Request Timed out."}), kStatusFailed);
  EXPECT_EQ(WhoisVerdict(FetchResult{true, "OrgName: Example"}), kStatusPassed);
  EXPECT_EQ(WhoisVerdict(FetchResult{true, "No match for 1.2.3.4"}), kStatusFailed);
}

TEST(PageVerdictsTest, FailedFetchFailsWhateverItsDescriptionSays) {
  // Neither description holds a failure text, so read as a page each would pass.
  const FetchResult refused{false, "Fetch failed: Couldn't connect to server"};
  const FetchResult empty{false, ""};
  for (const FetchResult& failed : {refused, empty}) {
    EXPECT_EQ(PingVerdict(failed), kStatusFailed);
    EXPECT_EQ(WhoisVerdict(failed), kStatusFailed);
  }
}

}  // namespace
}  // namespace orvelta
