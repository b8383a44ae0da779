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
    {"Reply from 10.0.0.1: bytes=32 time<1ms TTL=64", kPassed},
    {"", kPassed},
    {"Pinging 10.0.0.1 ...\r\nRequest Timed out.\r\n", kFailed},
    {"Timed out", kFailed},
    {"Destination host: Bad destination", kFailed},
    {"Bad destination, and then Timed out", kFailed},
    // Case counts, and the words must stand together.
    {"Request timed out.", kPassed},
    {"TIMED OUT", kPassed},
    {"bad destination", kPassed},
    {"Timed  out", kPassed},
    {"Timed ou", kPassed},
    // The whole page is searched, past a NUL too.
    {std::string_view("\0Timed out", 10), kFailed},
    {std::string_view("ok\0Bad destination", 18), kFailed},
    // The whois failure text is no ping failure.
    {"No match for 10.0.0.1", kPassed},
};

constexpr VerdictCase kWhoisCases[] = {
    {"NetRange: 10.0.0.0 - 10.255.255.255\nOrgName: Example", kPassed},
    {"", kPassed},
    {"No match for \"10.0.0.1\".", kFailed},
    {"Query done.\nNo match for", kFailed},
    {"no match for 10.0.0.1", kPassed},
    {"No match fo", kPassed},
    {std::string_view("\0No match for", 13), kFailed},
    // The ping failure texts are no whois failure.
    {"Timed out", kPassed},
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
  EXPECT_EQ(PingVerdict(FetchResult{true, ""}), kPassed);
  EXPECT_EQ(PingVerdict(FetchResult{true, "Request Timed out."}), kFailed);
  EXPECT_EQ(WhoisVerdict(FetchResult{true, "OrgName: Example"}), kPassed);
  EXPECT_EQ(WhoisVerdict(FetchResult{true, "No match for 1.2.3.4"}), kFailed);
}

TEST(PageVerdictsTest, FailedFetchFailsWhateverItsDescriptionSays) {
  // Neither description holds a failure text, so read as a page each would pass.
  const FetchResult refused{false, "Fetch failed: Couldn't connect to server"};
  const FetchResult empty{false, ""};
  for (const FetchResult& failed : {refused, empty}) {
    EXPECT_EQ(PingVerdict(failed), kFailed);
    EXPECT_EQ(WhoisVerdict(failed), kFailed);
  }
}

}  // namespace
}  // namespace orvelta
