#include "cli/ordered_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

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
