#include "lookupd/registry/registry_budget.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

using namespace std::chrono_literals;
using Clock = RegistryBudget::Clock;

TEST(RegistryBudget, ReadsItsFlags) {
  EXPECT_EQ(ParseRegistryShare("1/3"), (RegistryShare{1, 3}));
  EXPECT_EQ(ParseRegistryShare("1"), (RegistryShare{1, 1}));
  for (const char* bad : {"", "0/3", "4/3", "1/0", "a/3", "1/3x", "-1/3", "1/", "2"}) {
    EXPECT_FALSE(ParseRegistryShare(bad)) << bad;
  }
  EXPECT_EQ(ParseRegistryBudget("Whois.LACNIC.net=10"),
            (std::pair<std::string, int>{"whois.lacnic.net", 10}));
  EXPECT_EQ(ParseRegistryBudget("whois.arin.net=0"),
            (std::pair<std::string, int>{"whois.arin.net", 0}));
  for (const char* bad : {"", "=3", "whois.arin.net", "whois.arin.net=", "x=-1", "x=1.5"}) {
    EXPECT_FALSE(ParseRegistryBudget(bad)) << bad;
  }
}

// A third of the strict registry's 10 a minute: three and a third questions a minute,
// one every 18 s, after a first burst of three (which leaves a third of a token).
TEST(RegistryBudget, AThirdShareSpendsAThirdAndSaysWhenToComeBack) {
  RegistryBudget budget(RegistryBudgetSettings{.share = {1, 3}, .most_wait = 2s});
  EXPECT_DOUBLE_EQ(budget.PerMinute("whois.lacnic.net"), 10.0 / 3);
  EXPECT_DOUBLE_EQ(budget.PerMinute("whois.arin.net"), 20.0);
  const Clock::time_point start{};
  int granted = 0;
  RegistryBudget::Grant last;
  for (int i = 0; i < 10; ++i) {
    last = budget.Take("whois.lacnic.net", start);
    if (last.granted) ++granted;
  }
  EXPECT_EQ(granted, 3);
  EXPECT_FALSE(last.granted);
  EXPECT_NEAR(std::chrono::duration<double>(last.wait).count(), 12.0, 0.05);
  // Others are not charged.
  EXPECT_TRUE(budget.Take("whois.arin.net", start).granted);
  // 11 s on, the next token is 1 s away: within the 2 s a question may wait.
  RegistryBudget::Grant soon = budget.Take("whois.lacnic.net", start + 11s);
  EXPECT_TRUE(soon.granted);
  EXPECT_NEAR(std::chrono::duration<double>(soon.wait).count(), 1.0, 0.05);
  // That token is reserved: the one after waits a further 18 s, so it is refused.
  EXPECT_FALSE(budget.Take("whois.lacnic.net", start + 11s).granted);
  // Over an hour, the share's 200 questions and no more than the bucket's burst of three.
  int in_an_hour = 0;
  for (int second = 60; second < 3660; ++second) {
    if (budget.Take("whois.lacnic.net", start + std::chrono::seconds(second)).granted) ++in_an_hour;
  }
  EXPECT_LE(in_an_hour, 204);
  EXPECT_GE(in_an_hour, 199);
}

TEST(RegistryBudget, ZeroMeansNoLimitAndNamedBudgetsWin) {
  RegistryBudget budget(RegistryBudgetSettings{
      .per_minute = {{"whois.lacnic.net", 0}, {"whois.ripe.net", 1}}, .most_wait = 0s});
  const Clock::time_point now{};
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(budget.Take("whois.lacnic.net", now).granted);
  EXPECT_TRUE(budget.Take("whois.ripe.net", now).granted);
  EXPECT_FALSE(budget.Take("whois.ripe.net", now).granted);
}

}  // namespace
}  // namespace orvelta
