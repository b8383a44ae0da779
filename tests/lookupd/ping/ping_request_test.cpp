/*
 * Tests ParsePingRequest and PingRateCharge. ParsePingRequest turns a list of key and value pairs
 * into a PingRequest holding address, count, timeout, size and ttl, or into an error that names
 * the bad key. PingRateCharge turns the same pairs into a rate-limit cost. Each test builds its
 * pairs inline and checks either the filled request or the error text.
 */
#include "lookupd/ping/ping_request.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

// An address alone gets count 1, a 1000 ms timeout, 32 bytes and ttl 255. The go.x and go.y keys
// leave all of these unchanged.
TEST(ParsePingRequest, AppliesDefaultsAndIgnoresTheGoFields) {
  PingRequestParse parse = ParsePingRequest({{"addr", "1.2.3.4"}, {"go.x", "7"}, {"go.y", "x"}});
  ASSERT_TRUE(parse.request);
  EXPECT_EQ(parse.request->address, "1.2.3.4");
  EXPECT_EQ(parse.request->count, 1);
  EXPECT_EQ(parse.request->timeout, std::chrono::milliseconds(1000));
  EXPECT_EQ(parse.request->size, 32);
  EXPECT_EQ(parse.request->ttl, 255);
}

// The first tuple holds each range's low end and the second its high end: count 1 to 4, timeout
// 100 to 5000 ms, size 0 to 1024, ttl 1 to 255.
TEST(ParsePingRequest, AcceptsEveryBoundOfEveryRange) {
  for (auto [count, timeout, size, ttl] :
       {std::tuple{"1", "100", "0", "1"}, std::tuple{"4", "5000", "1024", "255"}}) {
    PingRequestParse parse = ParsePingRequest(
        {{"addr", "x"}, {"count", count}, {"timeout", timeout}, {"size", size}, {"ttl", ttl}});
    // The error is streamed so that a refused bound shows the parser's own reason.
    ASSERT_TRUE(parse.request) << parse.error;
    EXPECT_EQ(parse.request->count, std::stoi(count));
    EXPECT_EQ(parse.request->timeout.count(), std::stoi(timeout));
    EXPECT_EQ(parse.request->size, std::stoi(size));
    EXPECT_EQ(parse.request->ttl, std::stoi(ttl));
  }
}

// The first eight cases lie one past each bound. The rest are numbers that are empty, fractional,
// spaced, signed, hex or too large for any integer type, and all of them must be refused.
TEST(ParsePingRequest, RefusesValuesOutsideTheirRangeOnOneLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"count", "0"},    {"count", "5"},
      {"timeout", "99"}, {"timeout", "5001"},
      {"size", "-1"},    {"size", "1025"},
      {"ttl", "0"},      {"ttl", "256"},
      {"count", ""},     {"count", "1.0"},
      {"count", " 1"},   {"count", "+1"},
      {"ttl", "0x10"},   {"size", "99999999999999999999"},
  };
  for (auto [key, value] : cases) {
    PingRequestParse parse = ParsePingRequest({{"addr", "1.2.3.4"}, {key, value}});
    EXPECT_FALSE(parse.request) << key << "=" << value;
    // The error must name the offending key and stay a single line.
    EXPECT_NE(parse.error.find(key), std::string::npos);
    EXPECT_EQ(parse.error.find('\n'), std::string::npos);
  }
}

// The charge is count plus the longest possible wait in whole seconds, rounded up. For count 4 and
// 5000 ms that is 4 + 4 × 5 s = 24. For count 3 and 100 ms, 0.3 s rounds up to 1, giving 4.
TEST(PingRateCharge, ChargesEachEchoAndEachSecondItMayWait) {
  EXPECT_EQ(PingRateCharge({{"addr", "1.2.3.4"}}), 2);  // one echo, one second
  EXPECT_EQ(PingRateCharge({{"count", "4"}, {"timeout", "5000"}}), 4 + 20);
  EXPECT_EQ(PingRateCharge({{"count", "1"}, {"timeout", "5000"}}), 1 + 5);
  EXPECT_EQ(PingRateCharge({{"count", "3"}, {"timeout", "100"}}), 3 + 1);  // 0.3 s rounds up
  EXPECT_EQ(PingRateCharge({{"count", "99"}}), 1);  // refused before anything is sent
}

}  // namespace
}  // namespace orvelta
