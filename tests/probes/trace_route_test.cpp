/*
 * Drives RunTraceRoute through testing::Trace, using a scripted prober source that hands out one
 * queued reply per probe (an empty queue is silence), fake sockets, and a board that records
 * events, notices, attempts, the log and the verdict. The parameterized rule cases fix, for each
 * script, the TTL logged at every attempt, the number of probes sent, the exact log text and the
 * verdict. The other tests cover the contents of each probe, failures to start or release the
 * socket library, a missing ICMP endpoint, a stop request, text that is not an address, and IPv6
 * and IPv4-mapped destinations.
 */
#include "probes/trace_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probes/address_text.h"
#include "tests/probes/fakes.h"

namespace orvelta {
namespace {

using testing::AnsweredBy;
using testing::FakeBoard;
using testing::FakeSockets;
using testing::ScriptedProberSource;
using testing::ScriptedReply;
using testing::Silent;

constexpr char kDestination[] = "203.0.113.9";
// The log's opening line and blank line, which come before any hop and are the whole log when
// nothing answers.
constexpr char kHeading[] = "Tracing Route to 203.0.113.9:\r\n\r\n";

std::vector<std::int16_t> Items(std::initializer_list<std::int16_t> ttls) { return ttls; }

// A logged hop for a reply with a short time: a reply scripted with 3 is written as "<10 ms" and
// one scripted with 20 as "20 ms".
std::string Hop(int ttl, const std::string& host) {
  return "Hop #\t" + std::to_string(ttl) + "\t<10 ms\t" + host + "\r\n";
}

// Wires one trace. The sockets and the source both get the board, so startup, cleanup and closing
// the ICMP endpoint all land in one ordered event list.
struct TraceRun {
  FakeBoard board;
  FakeSockets sockets{&board};
  ScriptedProberSource source;

  explicit TraceRun(std::deque<ScriptedReply> script) {
    board.address_text = kDestination;
    source.script = std::move(script);
    source.board = &board;
  }
  void Run() { testing::Trace(board, sockets, source); }
};

struct RuleCase {
  const char* name;
  std::deque<ScriptedReply> script;
  std::vector<std::int16_t> attempts;
  std::size_t probes_sent;
  std::string trace_log;
  const char* status;
};

class TraceRuleTest : public ::testing::TestWithParam<RuleCase> {};

// The tail check needs at least two events; every case starts the library, so cleanup and
// close-icmp are always there.
TEST_P(TraceRuleTest, LogsAttemptsWritesLogAndDecides) {
  const RuleCase& c = GetParam();
  TraceRun run(c.script);
  run.Run();
  EXPECT_EQ(run.board.trace.attempts, c.attempts);
  EXPECT_EQ(run.source.sent.size(), c.probes_sent);
  EXPECT_EQ(run.board.trace.log, c.trace_log);
  EXPECT_EQ(run.board.tracert_status, c.status);
  EXPECT_TRUE(run.board.notices.empty());
  // The endpoint closes before the library is released, on every way out.
  const std::vector<std::string> tail(run.board.events.end() - 2, run.board.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"close-icmp", "cleanup"}));
}

// The attempt sequence of a trace whose TTL 2 is tried four times before each later TTL is tried
// once. For example, CountTo(4) gives {1, 2, 2, 2, 2, 3, 4}.
std::vector<std::int16_t> CountTo(int last) {
  std::vector<std::int16_t> items = Items({1, 2, 2, 2, 2});
  for (int ttl = 3; ttl <= last; ++ttl) items.push_back(static_cast<std::int16_t>(ttl));
  return items;
}

// One answer from the same router for each TTL; RoutersFrom(3, 255) gives 253 replies.
std::deque<ScriptedReply> RoutersFrom(int first, int last) {
  std::deque<ScriptedReply> replies;
  for (int ttl = first; ttl <= last; ++ttl) replies.push_back(AnsweredBy("198.51.100.200"));
  return replies;
}

std::deque<ScriptedReply> Concat(std::deque<ScriptedReply> a, const std::deque<ScriptedReply>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string HopsFrom(int first, int last, const std::string& host) {
  std::string lines;
  for (int ttl = first; ttl <= last; ++ttl) lines += Hop(ttl, host);
  return lines;
}

const RuleCase kRuleCases[] = {
    {"FirstThreeSilentFailsBeforeFourthProbe", {}, Items({1, 1, 1, 1}), 3, kHeading, "Failed"},
    {"TwoRoutersThenSilencePassesAfterFourProbes",
     {AnsweredBy("198.51.100.1"), AnsweredBy("198.51.100.6"), Silent(), Silent()},
     Items({1, 2, 3, 3, 3}),
     4,
     std::string(kHeading) + Hop(1, "198.51.100.1") + Hop(2, "198.51.100.6"),
     "Passed"},
    {"NeighbourDestinationCompletesAtOnce",
     {AnsweredBy(kDestination)},
     Items({1}),
     1,
     std::string(kHeading) + Hop(1, kDestination) + "\r\nTrace Route Complete",
     "Passed"},
    {"ThreeHopsCompleteWithTheirLines",
     {AnsweredBy("198.51.100.1"), AnsweredBy("198.51.100.6"), AnsweredBy(kDestination)},
     Items({1, 2, 3}),
     3,
     std::string(kHeading) + Hop(1, "198.51.100.1") + Hop(2, "198.51.100.6") +
         Hop(3, kDestination) + "\r\nTrace Route Complete",
     "Passed"},
    // Undecided at the fifth attempt; TTL 2 has then been silent four times and is
    // passed over, so the destination is reached at TTL 3 with no line for TTL 2.
    {"UndecidedFifthPassesSilentTtlOverAndCompletes",
     {AnsweredBy("198.51.100.1"), Silent(), Silent(), Silent(), Silent(), AnsweredBy(kDestination)},
     Items({1, 2, 2, 2, 2, 3}),
     6,
     std::string(kHeading) + Hop(1, "198.51.100.1") + Hop(3, kDestination) +
         "\r\nTrace Route Complete",
     "Passed"},
    // A fifth attempt answered keeps TTL 2's line; the retried TTL gets one line.
    {"RetriedTtlGetsOneLineWhenFinallyAnswered",
     {AnsweredBy("198.51.100.1"), Silent(), Silent(), Silent(), AnsweredBy("198.51.100.6"),
      AnsweredBy(kDestination)},
     Items({1, 2, 2, 2, 2, 3}),
     6,
     std::string(kHeading) + Hop(1, "198.51.100.1") + Hop(2, "198.51.100.6") +
         Hop(3, kDestination) + "\r\nTrace Route Complete",
     "Passed"},
    // Routers answer from TTL 2 on (after the fifth attempt) but never the destination:
    // the trace ends when TTL 255 has answered, with no completion line.
    {"RoutersToTtl255WithoutDestinationFails",
     Concat(
         {AnsweredBy("198.51.100.200"), Silent(), Silent(), Silent(), AnsweredBy("198.51.100.200")},
         RoutersFrom(3, 255)),
     CountTo(255), 258, std::string(kHeading) + HopsFrom(1, 255, "198.51.100.200"), "Failed"},
    // Everything silent from the second hop on: the bound ends the trace.
    {"SilentFromSecondHopEndsAtTheBound",
     {AnsweredBy("198.51.100.1")},
     Items({1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}),
     17,
     std::string(kHeading) + Hop(1, "198.51.100.1"),
     "Failed"},
    // Answers between silences keep the trace going; only unanswered attempts after the
    // fifth count toward the twelve, in all rather than in a row.
    {"BoundCountsUnansweredInAllNotInARow",
     {AnsweredBy("198.51.100.1"), Silent(), Silent(), Silent(), Silent(),  // TTL 2 over
      Silent(), Silent(), AnsweredBy("198.51.100.3"),                      // 2 unanswered
      Silent(), Silent(), Silent(),                                        // TTL 4 over: 5
      Silent(), Silent(), AnsweredBy("198.51.100.5")},                     // 7, then silence
     Items({1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7}),     // 10 and TTL 6 over
     19,
     std::string(kHeading) + Hop(1, "198.51.100.1") + Hop(3, "198.51.100.3") +
         Hop(5, "198.51.100.5"),
     "Failed"},
    // Two replies count as none.
    {"TwoRepliesCountAsUnanswered",
     {ScriptedReply{2, "198.51.100.1", 1}, Silent(), Silent()},
     Items({1, 1, 1, 1}),
     3,
     kHeading,
     "Failed"},
};

INSTANTIATE_TEST_SUITE_P(Rules, TraceRuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Expected TTLs are 1, 2, 2 because the silent second probe makes TTL 2 be tried again.
TEST(TraceRouteTest, EveryProbeCarriesTtlPayloadDestinationAndTimeout) {
  TraceRun run({AnsweredBy("198.51.100.1"), Silent(), AnsweredBy(kDestination)});
  run.Run();
  ASSERT_EQ(run.source.sent.size(), 3u);
  const std::uint8_t expected_ttls[] = {1, 2, 2};
  for (std::size_t i = 0; i < run.source.sent.size(); ++i) {
    const auto& probe = run.source.sent[i];
    EXPECT_EQ(probe.ttl, expected_ttls[i]);
    EXPECT_EQ(probe.destination, InetAddr(kDestination));
    EXPECT_EQ(probe.payload, std::vector<std::uint8_t>(32, 'a'));
    EXPECT_EQ(probe.timeout, kEchoTimeout);
  }
  // The version the trace asks the socket library for.
  EXPECT_EQ(run.sockets.requested_version, 0x0101);
}

// The start fails after "clear": the attempts are emptied but the earlier log is left, and no
// probe is sent and no release is made.
TEST(TraceRouteTest, SocketsThatDoNotStartFailWithMessageAndNoRelease) {
  TraceRun run({AnsweredBy(kDestination)});
  run.board.trace.log = "earlier trace";
  run.board.trace.attempts = {9};
  run.sockets.startup_result = 10091;
  run.Run();
  EXPECT_EQ(
      run.board.events,
      (std::vector<std::string>{
          "clear", "startup", "notice:Unable to initialize the Windows Sockets", "status:Failed"}));
  EXPECT_EQ(run.board.notices[0], (Notice{"Unable to initialize the Windows Sockets",
                                          "Halvex TraceRT Demo", NoticeIcon::kNone}));
  EXPECT_TRUE(run.board.trace.attempts.empty());
  EXPECT_EQ(run.board.trace.log, "earlier trace");
  EXPECT_EQ(run.sockets.cleanups, 0);
  EXPECT_TRUE(run.source.sent.empty());
}

// Called directly to pass the platform hint. Here the library did start, so cleanup still follows
// the verdict.
TEST(TraceRouteTest, NoIcmpEndpointFailsWithMessageThenReleasesSockets) {
  TraceRun run({AnsweredBy(kDestination)});
  run.board.trace.log = "earlier trace";
  run.source.refuse = true;
  RunTraceRoute(kDestination, run.board.trace, run.board, run.sockets, run.source, {},
                "let the program send ICMP");
  EXPECT_EQ(run.board.events, (std::vector<std::string>{"clear", "startup",
                                                        "notice:Unable to Open an Icmp File Handle",
                                                        "status:Failed", "cleanup"}));
  const Notice& notice = run.board.notices[0];
  EXPECT_EQ(notice.text, "Unable to Open an Icmp File Handle");
  EXPECT_EQ(notice.title, "Halvex TraceRT Demo");
  EXPECT_EQ(notice.icon, NoticeIcon::kNone);
  // Under it, the platform's hint on how to allow ICMP.
  EXPECT_EQ(notice.informative, "let the program send ICMP");
  EXPECT_EQ(run.board.trace.log, "earlier trace");
}

// The release notice is the last event, and the verdict already given stays Passed.
TEST(TraceRouteTest, FailedReleaseIsReportedAfterTheVerdict) {
  TraceRun run({AnsweredBy(kDestination)});
  run.sockets.cleanup_result = 10093;
  run.Run();
  ASSERT_EQ(run.board.notices.size(), 1u);
  EXPECT_EQ(run.board.notices[0], (Notice{"Windows Sockets error occurred during Cleanup.",
                                          "Orvelta", NoticeIcon::kExclamation}));
  EXPECT_EQ(run.board.events.back(), "notice:Windows Sockets error occurred during Cleanup.");
  EXPECT_EQ(run.board.tracert_status, "Passed");
}

// Only a host that answered can be the destination: an empty address text never
// matches the empty host text of a trace that nobody answered yet.
TEST(TraceRouteTest, AnEmptyAddressIsNeverReached) {
  // With an empty script every attempt is silent, so it fails exactly as in the all-silent rule
  // case.
  TraceRun run({});
  run.board.address_text = "";
  run.Run();
  EXPECT_EQ(run.board.trace.attempts, Items({1, 1, 1, 1}));
  EXPECT_EQ(run.board.tracert_status, "Failed");
  EXPECT_EQ(run.board.trace.log, "Tracing Route to :\r\n\r\n");
}

// The stop comes after two attempts: no third probe, no completion line, and the status is left as
// "Testing", yet the library is still released once.
TEST(TraceRouteTest, AStopEndsAtNextAttemptWritingNothingMore) {
  TraceRun run({AnsweredBy("198.51.100.1"), AnsweredBy("198.51.100.6"), AnsweredBy(kDestination)});
  run.board.stop_after_attempts = 2;
  run.Run();
  EXPECT_EQ(run.board.trace.attempts, Items({1, 2}));
  EXPECT_EQ(run.source.sent.size(), 2u);
  EXPECT_EQ(run.board.tracert_status, "Testing");
  EXPECT_EQ(run.board.trace.log,
            std::string(kHeading) + Hop(1, "198.51.100.1") + Hop(2, "198.51.100.6"));
  EXPECT_EQ(run.sockets.cleanups, 1);
}

// Text that does not parse is probed at kAddressNone, which nobody answers here, so the trace
// fails.
TEST(TraceRouteTest, TextThatIsNoAddressIsProbedAsAllOnesAndFails) {
  TraceRun run({});
  run.board.address_text = "not an address";
  run.Run();
  EXPECT_EQ(run.source.sent.at(0).destination, kAddressNone);
  EXPECT_EQ(run.board.tracert_status, "Failed");
}

// An IPv6 text is traced over an IPv6 prober, written in canonical form in the hop
// lines, and reached whatever form was typed (a zone included: senders carry none).
TEST(TraceRouteTest, Ipv6TextIsTracedOverIpv6AndReachedInAnyForm) {
  struct Case {
    const char* typed;
    const char* destination;  // canonical, as the prober is asked and the answer comes
  };
  // The zoned link-local text is probed and answered as fe80::1, without its zone.
  const Case cases[] = {
      {"2001:db8:3::2", "2001:db8:3::2"},
      {"2001:0DB8:3:0:0:0:0:2", "2001:db8:3::2"},
      {"fe80::1%eth0", "fe80::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TraceRun run({AnsweredBy("2001:db8:1::1", 3), Silent(), AnsweredBy(c.destination, 20)});
    run.board.address_text = c.typed;
    run.Run();
    // Only an IPv6 endpoint is opened; the probe's IPv6 destination text starts with the canonical
    // form.
    EXPECT_EQ(run.source.opened, std::vector<AddressFamily>{AddressFamily::kIpv6});
    ASSERT_EQ(run.source.sent.size(), 3u);
    EXPECT_TRUE(run.source.sent[0].ipv6_destination.starts_with(c.destination));
    EXPECT_EQ(run.board.trace.attempts, Items({1, 2, 2}));
    EXPECT_EQ(run.board.trace.log, "Tracing Route to " + std::string(c.typed) + ":\r\n\r\n" +
                                       "Hop #\t1\t<10 ms\t2001:db8:1::1\r\n" + "Hop #\t2\t20 ms\t" +
                                       c.destination + "\r\n\r\nTrace Route Complete");
    EXPECT_EQ(run.board.trace.hops.back().host, c.destination);
    EXPECT_EQ(run.board.tracert_status, "Passed");
  }
}

// No ICMPv6 reaches an IPv4-mapped address: the trace goes over IPv4 to the address it
// carries, is reached when that answers, and its heading keeps the text as typed.
TEST(TraceRouteTest, AMappedAddressIsTracedOverIpv4ToTheAddressItCarries) {
  // Both typed forms are expected to probe kDestination over IPv4.
  for (const char* typed : {"::ffff:203.0.113.9", "0:0:0:0:0:FFFF:CB00:7109"}) {
    SCOPED_TRACE(typed);
    TraceRun run({AnsweredBy("198.51.100.1"), AnsweredBy(kDestination)});
    run.board.address_text = typed;
    // Any IPv6 open would fail, so a pass shows that only IPv4 was asked for.
    run.source.has_ipv6 = false;  // never asked for
    run.Run();
    EXPECT_EQ(run.source.opened, std::vector<AddressFamily>{AddressFamily::kIpv4});
    ASSERT_EQ(run.source.sent.size(), 2u);
    EXPECT_EQ(run.source.sent[0].destination, InetAddr(kDestination));
    EXPECT_EQ(run.board.trace.log, "Tracing Route to " + std::string(typed) + ":\r\n\r\n" +
                                       Hop(1, "198.51.100.1") + Hop(2, kDestination) +
                                       "\r\nTrace Route Complete");
    EXPECT_EQ(run.board.tracert_status, "Passed");
    EXPECT_EQ(TraceFamily(typed), AddressFamily::kIpv4);
  }
  EXPECT_EQ(TraceFamily("2001:db8:3::2"), AddressFamily::kIpv6);
  // An IPv4-compatible address (no ffff) stays IPv6; only the mapped form switches family, and
  // text that is not an address falls back to IPv4.
  EXPECT_EQ(TraceFamily("::203.0.113.9"), AddressFamily::kIpv6);
  EXPECT_EQ(TraceFamily("not an address"), AddressFamily::kIpv4);
}

TEST(TraceRouteTest, Ipv6WithoutAnIcmp6EndpointFailsAsWithoutIcmp) {
  TraceRun run({AnsweredBy("2001:db8:3::2")});
  run.board.address_text = "2001:db8:3::2";
  // With no IPv6 endpoint the trace fails with the same notice as a missing ICMP endpoint, before
  // any probe is sent.
  run.source.has_ipv6 = false;
  run.Run();
  ASSERT_EQ(run.board.notices.size(), 1u);
  EXPECT_EQ(run.board.notices[0].text, "Unable to Open an Icmp File Handle");
  EXPECT_EQ(run.board.tracert_status, "Failed");
  EXPECT_TRUE(run.source.sent.empty());
}

}  // namespace
}  // namespace orvelta
