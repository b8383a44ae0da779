#include "cli/ordered_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "cli/held_report.h"

namespace orvelta::cli {
namespace {

using std::chrono::milliseconds;

TargetStream Addresses(const char* block) {
  return TargetStream({std::get<TargetPattern>(ParseTargetArgument(block))}, nullptr);
}

CheckReport ReportFor(const std::string& target) {
  CheckReport report;
  report.address = target;
  return report;
}

CheckReport ReportWithPage(const std::string& target, std::size_t page_bytes) {
  CheckReport report = ReportFor(target);
  report.whois.page = std::string(page_bytes, '%');
  return report;
}

// The last octet of a dotted address.
int LastOctet(const std::string& target) { return std::stoi(target.substr(target.rfind('.') + 1)); }

// Earlier addresses take longer, so the jobs finish roughly in reverse, yet the reports
// come out in input order; and no worker runs further ahead than the window.
TEST(OrderedBatchTest, InputOrderSurvivesJobsFinishingOutOfOrder) {
  TargetStream targets = Addresses("198.51.100.0/27");
  std::mutex mutex;
  std::vector<std::string> finish_order;
  std::vector<std::string> handed_on;
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  const BatchOutcome outcome = RunOrderedBatch(
      targets, {.jobs = 8},
      [&](const std::string& target, std::stop_token) -> std::optional<TargetReports> {
        const int now = ++running;
        for (int seen = most_running;
             now > seen && !most_running.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(milliseconds(2 * (8 - LastOctet(target) % 8)));
        --running;
        std::lock_guard lock(mutex);
        finish_order.push_back(target);
        return TargetReports{ReportFor(target)};
      },
      [&](const CheckReport& report) { handed_on.push_back(report.address); }, {});
  std::vector<std::string> expected;
  for (int i = 0; i < 32; ++i) expected.push_back("198.51.100." + std::to_string(i));
  EXPECT_EQ(handed_on, expected);
  EXPECT_NE(finish_order, expected) << "the jobs were meant to finish out of order";
  EXPECT_EQ(outcome.handed_on, 32u);
  EXPECT_FALSE(outcome.stopped);
  EXPECT_GT(most_running.load(), 1);
  EXPECT_LE(most_running.load(), 8);
}

// The first address never finishes until the others are all waiting: with a window of
// 5, only five targets may have been pulled, whatever the number of workers.
TEST(OrderedBatchTest, ASlowAddressHoldsBackAtMostTheWindow) {
  TargetStream targets = Addresses("198.51.100.0/24");
  std::atomic<int> pulled{0};
  std::vector<int> pulled_when_handed;
  const BatchOutcome outcome = RunOrderedBatch(
      targets, {.jobs = 16, .window = 5},
      [&](const std::string& target, std::stop_token) -> std::optional<TargetReports> {
        ++pulled;
        if (LastOctet(target) == 0) {
          while (pulled < 5) std::this_thread::sleep_for(milliseconds(1));
          std::this_thread::sleep_for(milliseconds(50));  // room for a wrongful sixth pull
        }
        return TargetReports{ReportFor(target)};
      },
      [&](const CheckReport& report) {
        if (LastOctet(report.address) == 0) pulled_when_handed.push_back(pulled);
      },
      {});
  EXPECT_EQ(outcome.handed_on, 256u);
  ASSERT_EQ(pulled_when_handed.size(), 1u);
  EXPECT_LE(pulled_when_handed[0], 5 + 1);  // the window, and the slot it just freed
}

// The first address stalls while the others finish at once, each with a page. The reports
// held, pages included, never come to more than the byte budget (or than one report, when
// one is larger than the whole budget); new starts stop until the first address finishes,
// though the count window would allow them all; then every report comes out in order.
TEST(OrderedBatchTest, HeldBytesStayWithinTheBudgetBehindAStalledAddress) {
  constexpr std::size_t kPageBytes = 64 * 1024;
  constexpr std::uint64_t kAddresses = 256;
  const std::uint64_t report_bytes = HeldBytes(ReportWithPage("198.51.100.1", kPageBytes));
  struct Case {
    const char* name;
    std::uint64_t budget;
    bool others_start_meanwhile;
  };
  const Case cases[] = {
      {"SixteenReports", 16 * report_bytes, true},
      // Each report alone, in turn: never stuck, since with nothing held one may start.
      {"AReportLargerThanTheBudget", report_bytes / 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetStream targets = Addresses("198.51.100.0/24");
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> held{0};  // returned by a check and not yet handed on
    std::atomic<std::uint64_t> most_held{0};
    std::uint64_t started_while_stalled = 0;
    std::vector<std::string> handed_on;
    const BatchOutcome outcome = RunOrderedBatch(
        targets,
        {.jobs = 32, .window = 1 << 20, .held_bytes = c.budget, .expected_bytes = report_bytes},
        [&](const std::string& target, std::stop_token) -> std::optional<TargetReports> {
          ++started;
          if (LastOctet(target) == 0) {
            // Stalled until starts have stopped for a while (or, should they never stop,
            // for long enough to fail below).
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            for (std::uint64_t seen = 0;
                 seen != started.load() && std::chrono::steady_clock::now() < give_up;) {
              seen = started;
              std::this_thread::sleep_for(milliseconds(50));
            }
            started_while_stalled = started;
            return TargetReports{ReportFor(target)};
          }
          TargetReports reports{ReportWithPage(target, kPageBytes)};
          const std::uint64_t now = held += HeldBytes(reports.front());
          for (std::uint64_t most = most_held;
               now > most && !most_held.compare_exchange_weak(most, now);) {
          }
          return reports;
        },
        [&](const CheckReport& report) {
          held -= HeldBytes(report);
          handed_on.push_back(report.address);
        },
        {});
    EXPECT_LE(most_held.load(), std::max(c.budget, report_bytes));
    EXPECT_LT(started_while_stalled, kAddresses);
    EXPECT_EQ(started_while_stalled > 1, c.others_start_meanwhile) << started_while_stalled;
    ASSERT_EQ(handed_on.size(), kAddresses);
    for (std::uint64_t i = 0; i < kAddresses; ++i)
      EXPECT_EQ(handed_on[i], "198.51.100." + std::to_string(i));
    EXPECT_EQ(outcome.handed_on, kAddresses);
  }
}

// A stop hands on at once what has finished, leaves out what it cut short, and returns
// with every worker joined.
TEST(OrderedBatchTest, AStopHandsOnWhatFinished) {
  TargetStream targets = Addresses("198.51.100.0/24");
  std::stop_source stop;
  std::vector<std::string> handed_on;
  std::atomic<int> checks_running{0};
  const BatchOutcome outcome = RunOrderedBatch(
      targets, {.jobs = 4},
      [&](const std::string& target, std::stop_token stop_token) -> std::optional<TargetReports> {
        ++checks_running;
        const int octet = LastOctet(target);
        if (octet == 10) stop.request_stop();
        // Address 1 stays busy until the stop: its report is cut short.
        if (octet == 1) {
          while (!stop_token.stop_requested()) std::this_thread::sleep_for(milliseconds(1));
          --checks_running;
          return std::nullopt;
        }
        --checks_running;
        return TargetReports{ReportFor(target)};
      },
      [&](const CheckReport& report) { handed_on.push_back(report.address); }, stop);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(checks_running.load(), 0);
  ASSERT_FALSE(handed_on.empty());
  EXPECT_EQ(handed_on.front(), "198.51.100.0");
  EXPECT_EQ(std::count(handed_on.begin(), handed_on.end(), "198.51.100.1"), 0);
  EXPECT_LT(handed_on.size(), 20u);
  EXPECT_TRUE(std::is_sorted(
      handed_on.begin(), handed_on.end(),
      [](const std::string& a, const std::string& b) { return LastOctet(a) < LastOctet(b); }));
  EXPECT_EQ(outcome.handed_on, handed_on.size());
}

}  // namespace
}  // namespace orvelta::cli
