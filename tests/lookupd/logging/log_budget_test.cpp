/*
 * Checks LogBudget, which passes request log lines through or holds them back per key and per
 * minute. Repeated lines for a key are counted rather than written, and summed up in one line once
 * Roll or a later Take reaches the next minute. A byte cap per minute bounds all that is written,
 * and the lines it drops are named afterward. Also checks GroupedCount's thousands separators.
 */
#include "lookupd/logging/log_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelta {
namespace {

using namespace std::chrono_literals;
// Every time in these tests is an offset from this time point, which starts the first minute.
const LogBudget::Clock::time_point kStart{};

RequestLogEntry Entry(const std::string& client, int status) {
  return {{}, client, "/co/Ping.vbs.asp", "198.51.100.7", status, "x", 1ms};
}

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(LogBudget, RepeatedRefusalsAreSummedUpWhenTheMinuteCloses) {
  LogBudget budget(1 << 20, kStart);
  std::string written;
  for (int i = 0; i < 5317; ++i)
    written += budget.Take(Entry("127.0.0.9", 429), "127.0.0.9", kStart);
  for (int i = 0; i < 7; ++i) written += budget.Take(Entry("127.0.0.8", 200), "127.0.0.8", kStart);
  written += budget.Take(Entry("127.0.0.8", 503), "127.0.0.8", kStart + 1s);
  // Only five of one key's 5,317 429 lines come through, leaving 5,312 counted; the other key's
  // seven 200s and its 503 all come through.
  EXPECT_EQ(Lines(written), 5u + 7u + 1u);
  // Nothing is rolled before 60 s have passed, and at 60 s the minute closes with one summary
  // line.
  EXPECT_EQ(budget.Roll(kStart + 59s), "");
  const std::string summary = budget.Roll(kStart + 60s);
  EXPECT_NE(summary.find(" \xe2\x80\xa6 and 5,312 more 429s from 127.0.0.9\n"), std::string::npos)
      << summary;
  EXPECT_EQ(Lines(summary), 1u);
  // A new minute: the client's first lines are written again.
  EXPECT_EQ(Lines(budget.Take(Entry("127.0.0.9", 429), "127.0.0.9", kStart + 61s)), 1u);
}

TEST(LogBudget, BytesAMinuteStayUnderTheCapAndWhatIsLeftOutIsNamed) {
  constexpr std::size_t kCap = 4096;
  LogBudget budget(kCap, kStart);
  std::string minute;
  for (int i = 0; i < 10'000; ++i) {
    // Each entry has its own key, so only the byte cap holds lines back, and one entry a
    // millisecond keeps all 10,000 within the first minute.
    minute += budget.Take(Entry("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                                i % 2 ? 200 : 429),
                          "k" + std::to_string(i), kStart + std::chrono::milliseconds(i));
  }
  EXPECT_LE(minute.size(), kCap);
  // Coming within 200 bytes of the cap shows the cap is filled, not cut short early.
  EXPECT_GT(minute.size(), kCap - 200);
  // The first Take after the minute closed carries both the dropped-lines note and its own line.
  const std::string next = budget.Take(Entry("127.0.0.1", 200), "127.0.0.1", kStart + 70s);
  EXPECT_NE(next.find(" more lines left out: the log is capped at 4,096 bytes a minute\n"),
            std::string::npos)
      << next;
  EXPECT_NE(next.find(" 127.0.0.1 /co/Ping.vbs.asp "), std::string::npos) << next;
}

TEST(GroupedCount, PutsACommaEveryThreeDigits) {
  EXPECT_EQ(GroupedCount(0), "0");
  EXPECT_EQ(GroupedCount(999), "999");
  EXPECT_EQ(GroupedCount(5312), "5,312");
  EXPECT_EQ(GroupedCount(1234567), "1,234,567");
}

}  // namespace
}  // namespace orvelta
