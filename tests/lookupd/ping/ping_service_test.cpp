/*
 * Tests PingService against a FakeEchoProberSource that records each echo sent and plays back a
 * scripted list of replies, where std::nullopt means silence. Ping parses the request, plans a
 * destination and a heading, and then either answers at once (bad request, bad destination, no
 * socket) or sends count echoes and writes one line per echo. Waits between echoes go to a
 * recorded list instead of sleeping. A public_only service refuses local, special-purpose and the
 * host's own addresses, and it judges an IPv4-mapped IPv6 address by the IPv4 address inside it.
 */
#include "lookupd/ping/ping_service.h"

#include <gtest/gtest.h>

#include "fake_echo_prober.h"
#include "lookupd/ping/checked_address.h"
#include "probes/icmp_packet.h"

namespace orvelta {
namespace {

using testing::FakeEchoProberSource;
using namespace std::chrono_literals;

// Builds a reply that appears to come from the given IPv4 text, stored in network order the way
// the prober reports a source. The text must parse, because the result is dereferenced.
EchoReply ReplyFrom(const char* address, int round_trip_ms, std::uint8_t ttl) {
  EchoReply reply;
  reply.address = NetworkOrder(*CheckedAddress(address));
  reply.round_trip_ms = round_trip_ms;
  reply.options.ttl = ttl;
  return reply;
}

class PingServiceTest : public ::testing::Test {
 protected:
  // Each call builds a fresh service over the shared fake prober. Its pause callback records each
  // wait rather than sleeping.
  PingService Service(bool public_only = false) {
    return PingService(probers,
                       PingSettings{.public_only = public_only,
                                    .interval = kEchoInterval,
                                    .pause = [this](auto wait) { pauses.push_back(wait); }});
  }
  // This lives in the fixture, so the sent and opened counts build up over every Service() in one
  // test.
  FakeEchoProberSource probers;
  std::vector<std::chrono::milliseconds> pauses;
};

// The script is a 15 ms reply with TTL 64, then silence, then a 0 ms reply with TTL 63. Zero
// prints as time<1ms, and each line shows the TTL received, not the 30 that was sent.
TEST_F(PingServiceTest, WritesAHeadingThenOneLinePerEcho) {
  probers.script = {ReplyFrom("10.0.0.1", 15, 64), std::nullopt, ReplyFrom("10.0.0.1", 0, 63)};
  LookupAnswer answer = Service().Ping(
      {{"addr", "10.0.0.1"}, {"count", "3"}, {"size", "56"}, {"ttl", "30"}, {"timeout", "250"}});
  EXPECT_EQ(answer.status, kHttpOk);
  EXPECT_EQ(answer.body,
            "Pinging 10.0.0.1 with 56 bytes of data:\n"
            "Reply from 10.0.0.1: bytes=56 time=15ms TTL=64\n"
            "Timed out.\n"
            "Reply from 10.0.0.1: bytes=56 time<1ms TTL=63\n");
  // Every echo carries the request's destination, size, ttl and timeout to the prober.
  ASSERT_EQ(probers.sent.size(), 3u);
  for (const auto& echo : probers.sent) {
    EXPECT_EQ(echo.destination, NetworkOrder(*CheckedAddress("10.0.0.1")));
    EXPECT_EQ(echo.payload_size, 56u);
    EXPECT_EQ(echo.ttl, 30);
    EXPECT_EQ(echo.timeout, 250ms);
  }
  EXPECT_EQ(pauses.size(), 2u);  // between echoes, not after the last
}

// With an empty script no echo is answered. The status is still 200, and the outcome is no-reply.
TEST_F(PingServiceTest, SilentDestinationGivesTimedOut) {
  LookupAnswer answer = Service().Ping({{"addr", "198.51.100.9"}});
  EXPECT_EQ(answer.status, kHttpOk);
  EXPECT_NE(answer.body.find("Timed out"), std::string::npos);
  EXPECT_EQ(answer.outcome, "no-reply");
}

// A router's time-exceeded or unreachable message is not a reply. It is written as Timed out
// followed by the report, and the outcome stays no-reply.
TEST_F(PingServiceTest, RoutersReportIsNotAReply) {
  EchoReply expired = ReplyFrom("203.0.113.1", 3, 1);
  expired.status = kIcmpTimeExceeded;
  EchoReply unreachable = ReplyFrom("203.0.113.1", 3, 1);
  unreachable.status = kIcmpDestinationUnreachable;
  probers.script = {expired, unreachable};
  LookupAnswer answer = Service().Ping({{"addr", "198.51.100.9"}, {"count", "2"}, {"ttl", "1"}});
  EXPECT_EQ(answer.body,
            "Pinging 198.51.100.9 with 32 bytes of data:\n"
            "Timed out. Report from 203.0.113.1: TTL expired in transit.\n"
            "Timed out. Report from 203.0.113.1: Destination unreachable.\n");
  EXPECT_EQ(answer.outcome, "no-reply");
}

// No ICMPv6 reaches a mapped address: the echoes go over IPv4 to the address it carries,
// under the heading as asked.
TEST_F(PingServiceTest, AMappedAddressIsPingedOverIpv4) {
  // Plan alone shows the mapped address being turned into its IPv4 destination, with nothing sent.
  EXPECT_EQ(Service().Plan({{"addr", "::ffff:127.0.0.1"}}).destination,
            *CheckedAddress("127.0.0.1"));
  probers.script = {ReplyFrom("127.0.0.1", 0, 64)};
  // The upper-case, fully written form is shown in the heading in its compressed lower-case text.
  const LookupAnswer answer =
      Service().Ping({{"addr", "0:0:0:0:0:FFFF:7F00:1"}, {"count", "1"}, {"ttl", "64"}});
  EXPECT_EQ(answer.body,
            "Pinging ::ffff:127.0.0.1 with 32 bytes of data:\n"
            "Reply from 127.0.0.1: bytes=32 time<1ms TTL=64\n");
  ASSERT_EQ(probers.sent.size(), 1u);
  EXPECT_EQ(probers.sent[0].destination, NetworkOrder(*CheckedAddress("127.0.0.1")));
}

// A public service judges a mapped address by the IPv4 address its echoes go to. Only
// planned here: nothing is sent anywhere.
TEST_F(PingServiceTest, APublicServiceJudgesAMappedAddressByTheIpv4AddressInside) {
  // An empty answer means the plan goes on to send, here to the IPv4 address inside.
  const PingPlan public_one = Service(true).Plan({{"addr", "::ffff:8.8.8.8"}});
  EXPECT_FALSE(public_one.answer);
  EXPECT_EQ(public_one.destination, *CheckedAddress("8.8.8.8"));
  EXPECT_EQ(public_one.heading, "Pinging ::ffff:8.8.8.8 with 32 bytes of data:\n");
  // These are a mapped documentation address, a mapped private address and loopback written in
  // hex; each is refused with its heading and the bad-destination line.
  for (const char* text : {"::ffff:198.51.100.9", "::ffff:10.0.0.1", "::ffff:7f00:1"}) {
    const PingPlan refused = Service(true).Plan({{"addr", text}});
    ASSERT_TRUE(refused.answer) << text;
    EXPECT_EQ(refused.answer->body, PingHeading(text, 32) + kBadDestinationLine) << text;
  }
}

TEST_F(PingServiceTest, BadDestinationSendsNothing) {
  // Partial, out-of-range and leading-zero addresses are refused, as are spaced ones, names,
  // trailing text, doubled ::, zone ids and brackets. Each still gets 200 with a Bad destination
  // line.
  for (const char* text : {"", "1.2.3", "256.1.1.1", "01.2.3.4", " 1.2.3.4", "example.com",
                           "1.2.3.4;reboot", "2001:db8::1::2", "fe80::1%eth0", "[::1]"}) {
    LookupAnswer answer = Service().Ping({{"addr", text}});
    EXPECT_EQ(answer.status, kHttpOk) << text;
    EXPECT_NE(answer.body.find("Bad destination"), std::string::npos) << text;
  }
  // A request with no addr key is refused the same way.
  EXPECT_EQ(Service().Ping({}).body.find("Bad destination") != std::string::npos, true);
  // No prober is opened for any of these, so refusal happens before a socket is asked for.
  EXPECT_EQ(probers.opened, 0);
  EXPECT_TRUE(probers.sent.empty());
}

// The heading shows what was asked, but a page read in a terminal or a text field must
// carry none of the request's control bytes: no escape sequence, no forged line, no NUL.
TEST_F(PingServiceTest, TheHeadingShowsTheRequestsTextWithItsControlBytesEscaped) {
  struct Case {
    std::string address;
    std::string shown;
  };
  // These are an escape sequence, a CR LF forging a reply line, an embedded NUL, a multi-byte
  // UTF-8 sequence, and a literal backslash. Each is written byte by byte as \x and two lowercase
  // hex digits, and the backslash itself becomes \x5c.
  const Case cases[] = {
      {"\x1b[2J1.2.3.4", "\\x1b[2J1.2.3.4"},
      {"1.2.3.4\r\nReply from 1.2.3.4", "1.2.3.4\\x0d\\x0aReply from 1.2.3.4"},
      {std::string("1.2.3.4\0x", 9), "1.2.3.4\\x00x"},
      {"\xe2\x80\xae"
       "4.3.2.1",
       "\\xe2\\x80\\xae4.3.2.1"},  // right-to-left override
      {"a\\x0a", "a\\x5cx0a"},     // an escape of its own
  };
  for (const Case& c : cases) {
    const LookupAnswer answer = Service().Ping({{"addr", c.address}});
    EXPECT_EQ(answer.body, "Pinging " + c.shown + " with 32 bytes of data:\n" + kBadDestinationLine)
        << c.shown;
  }
  EXPECT_TRUE(probers.sent.empty());
}

TEST_F(PingServiceTest, PublicServiceRefusesLocalAddresses) {
  // Loopback, private, multicast and unspecified addresses are refused once public_only is set.
  for (const char* text : {"127.0.0.1", "10.1.2.3", "192.168.0.1", "224.0.0.1", "0.0.0.0"}) {
    EXPECT_NE(Service(true).Ping({{"addr", text}}).body.find("Bad destination"), std::string::npos)
        << text;
  }
  EXPECT_TRUE(probers.sent.empty());
  // The same loopback address is pinged and answered when public_only is false.
  probers.script = {ReplyFrom("127.0.0.1", 1, 64)};
  EXPECT_NE(Service(false).Ping({{"addr", "127.0.0.1"}}).body.find("Reply from 127.0.0.1"),
            std::string::npos);
}

TEST_F(PingServiceTest, PublicServiceRefusesTheHostsOwnAddresses) {
  const IpAddress own = *CheckedAddress("8.8.4.4");  // a public address of this host
  // is_host_address is the service's only view of the host's own addresses. Here it matches just
  // one.
  auto service = [&](bool public_only) {
    return PingService(probers, PingSettings{.public_only = public_only,
                                             .is_host_address = [own](const IpAddress& address) {
                                               return address == own;
                                             }});
  };
  // Its mapped form too: that is pinged over IPv4, to the same address.
  for (const char* text : {"8.8.4.4", "::ffff:8.8.4.4"}) {
    EXPECT_NE(service(true).Ping({{"addr", text}}).body.find("Bad destination"), std::string::npos)
        << text;
  }
  EXPECT_TRUE(probers.sent.empty());
  // The two scripted replies are used in order by the two Pings that follow.
  probers.script = {ReplyFrom("8.8.4.4", 1, 64), ReplyFrom("8.8.8.8", 1, 64)};
  EXPECT_NE(service(false).Ping({{"addr", "8.8.4.4"}}).body.find("Reply from"), std::string::npos);
  // A public address that is not the host's own passes the public check.
  EXPECT_NE(service(true).Ping({{"addr", "8.8.8.8"}}).body.find("Reply from"), std::string::npos);
}

// IPv6 goes through the same one check: its own table, the IPv4 address that some forms
// carry inside, and the host's own IPv6 addresses.
TEST_F(PingServiceTest, PublicServiceRefusesIpv6LocalFormsAndTheHostsOwn) {
  const IpAddress own = *CheckedAddress("2001:4860:4860::8844");
  PingService service(probers, PingSettings{.public_only = true,
                                            .is_host_address = [own](const IpAddress& address) {
                                              return address == own;
                                            }});
  // These are loopback, link-local, unique-local, documentation and multicast addresses, then IPv4
  // loopback or private addresses inside mapped, NAT64 and 6to4 forms. The last two are the host's
  // own address, compressed and written out.
  for (const char* text : {"::1", "fe80::1", "fd00::1", "2001:db8::1", "ff02::1",
                           "::ffff:127.0.0.1", "64:ff9b::10.0.0.1", "2002:c0a8:101::1",
                           "2001:4860:4860::8844", "2001:4860:4860:0:0:0:0:8844"}) {
    const LookupAnswer answer = service.Ping({{"addr", text}});
    EXPECT_EQ(answer.body, PingHeading(text, 32) + kBadDestinationLine) << text;
  }
  // Every refusal happens without opening a prober.
  EXPECT_EQ(probers.opened, 0);
  EXPECT_TRUE(probers.sent.empty());
}

TEST_F(PingServiceTest, OutOfRangeIsBadRequestBeforeAnythingIsSent) {
  // count 9 is past the range of 1 to 4, so the answer is 400 and no socket is opened.
  LookupAnswer answer = Service().Ping({{"addr", "127.0.0.1"}, {"count", "9"}});
  EXPECT_EQ(answer.status, kHttpBadRequest);
  EXPECT_EQ(probers.opened, 0);
}

TEST_F(PingServiceTest, NoIcmpSocketAnswersUnavailable) {
  // When the ICMP socket cannot be opened the service answers unavailable instead of sending.
  probers.can_open = false;
  LookupAnswer answer = Service().Ping({{"addr", "127.0.0.1"}});
  EXPECT_EQ(answer.status, kHttpUnavailable);
  // The body must be exactly one line, with its only newline as the last character.
  EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1);
}

}  // namespace
}  // namespace orvelta
