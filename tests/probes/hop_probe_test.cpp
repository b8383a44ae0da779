/*
 * Checks SendHopProbe against one scripted reply per case. Only exactly one reply returns 0,
 * replaces the host text and appends a hop line. No reply, or two, return 1 and leave both alone.
 */
#include "probes/hop_probe.h"

#include <gtest/gtest.h>

#include "probes/address_text.h"
#include "tests/probes/fakes.h"

namespace orvelta {
namespace {

using testing::ScriptedReply;

struct ProbeCase {
  ScriptedReply reply;
  std::int16_t answer;
  const char* host_after;
  const char* log_after;
};

TEST(HopProbeTest, OnlyExactlyOneReplyAnswersAndWritesALine) {
  // Two replies count as no answer, the same as silence: the returned 1 and the untouched
  // "previous" and "log" show it.
  const ProbeCase cases[] = {
      {testing::Silent(), 1, "previous", "log"},
      {ScriptedReply{2, "198.51.100.1", 20}, 1, "previous", "log"},
      {testing::AnsweredBy("198.51.100.1", 20), 0, "198.51.100.1",
       "logHop #\t7\t20 ms\t198.51.100.1\r\n"},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.reply.replies);
    testing::FakeBoard board;
    board.trace.log = "log";
    std::vector<testing::SentProbe> sent;
    testing::ScriptedProber prober({c.reply}, &sent, nullptr);
    std::string host_text = "previous";
    EchoReply reply{};
    EchoOptions options{};
    options.ttl = 7;
    EXPECT_EQ(SendHopProbe(prober, InetAddr("203.0.113.2"), 32, host_text, reply, options,
                           board.trace, board),
              c.answer);
    EXPECT_EQ(host_text, c.host_after);
    EXPECT_EQ(board.trace.log, c.log_after);
    // Whatever the outcome, exactly one probe goes out: 32 bytes of 'a', a 2400 ms timeout and the
    // caller's TTL of 7.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, std::vector<std::uint8_t>(32, 'a'));
    EXPECT_EQ(sent[0].timeout, std::chrono::milliseconds(2400));
    EXPECT_EQ(sent[0].ttl, 7);
  }
}

}  // namespace
}  // namespace orvelta
