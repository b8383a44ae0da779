/*
 * Checks that ProgressText turns a batch's progress, its failures and the elapsed time into one
 * status line, and that ProgressLine draws it on a stream only when enabled, at most every 100 ms
 * by an injected clock, each drawing starting with a carriage return and an erase-line sequence.
 */
#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvelta::cli {
namespace {

using std::chrono::seconds;

TEST(ProgressLineTest, Text) {
  struct Case {
    BatchProgress progress;
    std::uint64_t failed;
    seconds elapsed;
    const char* text;
  };
  // Time left is elapsed times remaining over checked: 20 s × 192/64 = 60 s gives "1:00", and 100
  // s × 1/255 ≈ 0.4 s still shows "0:01"; with nothing checked or all done, no time left is shown.
  const Case cases[] = {
      {{0, 256, true}, 0, seconds(0), "0/256 checked, 0 failed"},
      {{64, 256, true}, 3, seconds(20), "64/256 checked, 3 failed, about 1:00 left"},
      {{255, 256, true}, 9, seconds(100), "255/256 checked, 9 failed, about 0:01 left"},
      {{256, 256, true}, 9, seconds(100), "256/256 checked, 9 failed"},
      // Standard input still open: the total so far, and no guess at the time left.
      {{12, 40, false}, 1, seconds(5), "12/40+ checked, 1 failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressText(c.progress, c.failed, c.elapsed), c.text);
}

TEST(ProgressLineTest, DrawnInPlaceOnlyWhenEnabledAndAtMostTenTimesASecond) {
  auto now = std::chrono::steady_clock::time_point{} + seconds(1000);
  const auto clock = [&] { return now; };
  std::ostringstream quiet;
  ProgressLine off(quiet, false, clock);
  off.Show({1, 2, true}, 0);
  off.Clear();
  EXPECT_EQ(quiet.str(), "");

  std::ostringstream err;
  ProgressLine line(err, true, clock);
  line.Show({0, 4, true}, 0);
  line.Show({1, 4, true}, 0);  // too soon: not drawn
  // 150 ms after the first drawing the throttle lets the next one through; 0.15 s × 2/2 still
  // reads as "0:01".
  now += std::chrono::milliseconds(150);
  line.Show({2, 4, true}, 1);
  line.Clear();
  line.Clear();  // nothing left to take away
  EXPECT_EQ(err.str(),
            "\r\x1b[K0/4 checked, 0 failed"
            "\r\x1b[K2/4 checked, 1 failed, about 0:01 left"
            "\r\x1b[K");
}

}  // namespace
}  // namespace orvelta::cli
