/*
 * Checks a trace hop line's text: the time column as a function of the reply time, the TTL written
 * without fill, and the line appended to the trace log.
 */
#include "probes/hop_line.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

struct TimeCase {
  std::int32_t time_ms;
  const char* text;
};

// Times under 10 ms read as "<10 ms", negatives and INT32_MIN included. 1200 is the largest time
// shown as a number, and every larger value up to INT32_MAX prints as "*".
constexpr TimeCase kTimeCases[] = {
    {9, "<10 ms"}, {10, "10 ms"},  {15, "15 ms"},         {1200, "1200 ms"},
    {1201, "*"},   {-5, "<10 ms"}, {INT32_MIN, "<10 ms"}, {INT32_MAX, "*"},
};

TEST(HopLineTest, TimeTextFollowsTheReplyTime) {
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.time_ms);
    EXPECT_EQ(HopTimeText(c.time_ms), c.text);
    TraceState trace;
    AppendHopLine(3, c.time_ms, "198.51.100.1", trace);
    // The line is tab-separated and ends in CRLF: "Hop #", the TTL, the time text, then the
    // address.
    EXPECT_EQ(trace.log, std::string("Hop #\t3\t") + c.text + "\t198.51.100.1\r\n");
  }
}

TEST(HopLineTest, TtlIsPrintedWithoutFill) {
  EXPECT_EQ(FormatHopLine(1, 15, "10.0.0.1"), "Hop #\t1\t15 ms\t10.0.0.1\r\n");
  EXPECT_EQ(FormatHopLine(3, 15, "10.0.0.1"), "Hop #\t3\t15 ms\t10.0.0.1\r\n");
  EXPECT_EQ(FormatHopLine(255, 9, "203.0.113.2"), "Hop #\t255\t<10 ms\t203.0.113.2\r\n");
}

TEST(HopLineTest, LineIsAppendedToTheLog) {
  TraceState trace;
  trace.log = "Tracing Route to 10.0.0.1:\r\n\r\n";
  AppendHopLine(2, 5, "10.0.0.1", trace);
  EXPECT_EQ(trace.log, "Tracing Route to 10.0.0.1:\r\n\r\nHop #\t2\t<10 ms\t10.0.0.1\r\n");
}

}  // namespace
}  // namespace orvelta
