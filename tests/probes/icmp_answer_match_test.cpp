/*
 * Checks which received ICMP messages count as answers to a sent echo: raw IPv4 packets,
 * datagram-socket forms where the kernel owns the identifier, and ICMPv6 errors. An answer must
 * match the sender or the quoted destination, plus the sequence and, when asked, the identifier.
 * It must also carry whatever cookie bytes fit in what was echoed or quoted. Each test parses
 * bytes with one of the readers, then judges the result with AnswersEcho against a SentEcho built
 * from the fixed identity and cookie.
 */
#include "probes/icmp_answer_match.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "tests/probes/packet_bytes.h"

namespace orvelta {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::IcmpHeader;
using testing::IpHeader;

// Identifier 0x1234 and sequence 0xBEEF; the cases vary each field on its own.
constexpr EchoIdentity kEcho{0x1234, 0xBEEF};
constexpr char kDestination[] = "198.51.100.9";
const EchoCookie kCookie{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The address as it lies in a packet (network order), read from dotted text; the test
// builds on both platforms, so no socket header's parser.
std::uint32_t Address(const char* text) {
  // Unmatched parts stay 0 from the zero-initialised array.
  std::array<unsigned, 4> parts{};
  std::sscanf(text, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(parts[i]);
  std::uint32_t address = 0;
  // The bytes are copied in text order, so the first number lands first in memory whatever the
  // host's byte order.
  std::memcpy(&address, bytes.data(), sizeof address);
  return address;
}

// By default, a 32-byte echo sent to kDestination with the fixed identity and cookie.
SentEcho Sent(std::size_t payload_size = 32) {
  return SentEcho{kEcho, kCookie, payload_size, WireAddress::Ipv4(Address(kDestination))};
}

// The cookie comes first, cut to fit the size (Payload(4) is {1, 2, 3, 4}), with 'E' passed as the
// filler.
Bytes Payload(std::size_t size = 32) { return EchoPayload(kCookie, size, 'E'); }

// A raw-form echo reply from `source`.
Bytes Reply(const char* source, EchoIdentity identity, const Bytes& payload) {
  return Concat({IpHeader(source, "198.51.100.1"),
                 IcmpHeader(kIcmpEchoReply, identity.identifier, identity.sequence), payload});
}

// A raw-form Destination Unreachable quoting an echo to `to` with `quoted_payload`.
Bytes Error(const char* to, EchoIdentity identity, const Bytes& quoted_payload) {
  // The error's own 8-byte header is written out by hand as type, code 1, then zeros. The quote is
  // our header to `to`, the echo request header, and whatever part of the payload is given.
  return Concat({IpHeader("203.0.113.1", "198.51.100.1"),
                 {kIcmpDestinationUnreachable, 1, 0, 0, 0, 0, 0, 0},
                 IpHeader("198.51.100.1", to),
                 IcmpHeader(kIcmpEchoRequest, identity.identifier, identity.sequence),
                 quoted_payload});
}

TEST(IcmpAnswerMatchTest, RawIpv4AnswersCountOnlyWithTheirCookie) {
  const Bytes payload = Payload();
  // 15 bytes: the 16-byte cookie cut one byte short.
  const Bytes cut(payload.begin(), payload.begin() + 15);
  Bytes forged = payload;
  // Byte 15 is the cookie's last byte, 16, so flipping its low bit leaves 17 there.
  forged[15] ^= 1;  // one bit of the cookie
  const Bytes filler(32, 'E');
  struct Case {
    const char* what;
    Bytes packet;
    bool answers;
  };
  // An error may quote only the 8-byte echo header or part of the cookie and still count. A reply
  // must carry the whole cookie its sent size allows. Filler in place of the cookie fails in both
  // forms.
  const Case cases[] = {
      {"the reply", Reply(kDestination, kEcho, Payload()), true},
      {"a reply with the filler alone", Reply(kDestination, kEcho, filler), false},
      {"a reply with one cookie bit changed", Reply(kDestination, kEcho, forged), false},
      {"a reply cut inside the cookie", Reply(kDestination, kEcho, cut), false},
      {"a reply from elsewhere", Reply("203.0.113.7", kEcho, Payload()), false},
      {"a reply with another identifier", Reply(kDestination, {0x1235, kEcho.sequence}, Payload()),
       false},
      {"a reply with another sequence", Reply(kDestination, {kEcho.identifier, 1}, Payload()),
       false},
      {"an error quoting the whole echo", Error(kDestination, kEcho, Payload()), true},
      {"an error quoting 8 bytes of it, as RFC 792 asks", Error(kDestination, kEcho, {}), true},
      {"an error quoting part of the cookie",
       Error(kDestination, kEcho, Bytes(kCookie.begin(), kCookie.begin() + 5)), true},
      {"an error quoting the filler", Error(kDestination, kEcho, filler), false},
      {"an error quoting an echo elsewhere", Error("203.0.113.7", kEcho, Payload()), false},
      {"an error quoting another sequence", Error(kDestination, {kEcho.identifier, 2}, Payload()),
       false},
  };
  for (const Case& c : cases) {
    // The parsed view points into c.packet, which lives until the end of the iteration.
    const std::optional<ReceivedIcmp> received = ReadIpv4Packet(c.packet);  // points into it
    ASSERT_TRUE(received) << c.what;
    EXPECT_EQ(AnswersEcho(*received, Sent(), /*check_identifier=*/true), c.answers) << c.what;
  }
}

TEST(IcmpAnswerMatchTest, ShortPayloadsCarryAndCheckTheCookieThatFits) {
  EXPECT_EQ(Payload(4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Payload(0), Bytes{});
  const Bytes four_bytes = Reply(kDestination, kEcho, Payload(4));
  const std::optional<ReceivedIcmp> four = ReadIpv4Packet(four_bytes);
  ASSERT_TRUE(four);
  // Sent with 4 bytes, the 4-byte echo matches; sent with 32, the same echo falls short of the
  // expected cookie.
  EXPECT_TRUE(AnswersEcho(*four, Sent(4), true));
  EXPECT_FALSE(AnswersEcho(*four, Sent(32), true));  // sent whole, echoed cut
  const Bytes bare = Reply(kDestination, kEcho, {});
  const std::optional<ReceivedIcmp> none = ReadIpv4Packet(bare);
  ASSERT_TRUE(none);
  // With no payload sent, an echo with nothing after its header still answers.
  EXPECT_TRUE(AnswersEcho(*none, Sent(0), true));
}

TEST(IcmpAnswerMatchTest, DatagramFormsLeaveTheIdentifierToTheKernel) {
  // The kernel rewrote the identifier; the socket address says who sent it.
  // (A reading points into its message, which must outlive it.)
  const Bytes message = Concat({IcmpHeader(kIcmpEchoReply, 0x0777, kEcho.sequence), Payload()});
  // ReadIcmpMessage reads a message that has no IP header, so the sender is set by hand after it.
  std::optional<ReceivedIcmp> reply = ReadIcmpMessage(message);
  ASSERT_TRUE(reply);
  reply->sender = WireAddress::Ipv4(Address(kDestination));
  EXPECT_TRUE(AnswersEcho(*reply, Sent(), /*check_identifier=*/false));
  // 0x0777 is not our identifier, so asking for the identifier check refuses what the unchecked
  // call accepts.
  EXPECT_FALSE(AnswersEcho(*reply, Sent(), /*check_identifier=*/true));
  reply->sender = WireAddress::Ipv4(Address("203.0.113.7"));
  // Without the identifier check, the sender's address alone still decides.
  EXPECT_FALSE(AnswersEcho(*reply, Sent(), false));

  // The error queue's quote: our echo as sent; its destination is the queue's address.
  const Bytes quote = Concat({IcmpHeader(kIcmpEchoRequest, 0x0777, kEcho.sequence), Payload()});
  std::optional<ReceivedIcmp> queued =
      ReadQueuedEcho(quote, AddressFamily::kIpv4, IcmpAnswerKind::kTimeExceeded);
  ASSERT_TRUE(queued);
  // The answer kind is the one the caller passed, kept as given.
  EXPECT_EQ(queued->kind, IcmpAnswerKind::kTimeExceeded);
  // The queued quote has no IP header, so its destination is set by hand, as the error queue's
  // address would supply it.
  queued->quoted_destination = WireAddress::Ipv4(Address(kDestination));
  EXPECT_TRUE(AnswersEcho(*queued, Sent(), false));
  // A quote that is an echo reply is not our echo as sent, so the reader returns nothing.
  EXPECT_FALSE(ReadQueuedEcho(IcmpHeader(kIcmpEchoReply, 1, 2), AddressFamily::kIpv4,
                              IcmpAnswerKind::kTimeExceeded));
}

TEST(IcmpAnswerMatchTest, Icmp6ErrorsGiveTheQuotedDestination) {
  Bytes ipv6_header(40, 0);
  ipv6_header[0] = 0x60;
  ipv6_header[6] = icmp6::kNextHeader;
  Ipv6Address destination{0x20, 0x01, 0x0d, 0xb8};
  destination[15] = 9;
  // Offset 24 is the destination field of the quoted IPv6 header.
  std::copy(destination.begin(), destination.end(), ipv6_header.begin() + 24);
  const Bytes error = Concat({{icmp6::kTimeExceeded, 0, 0, 0, 0, 0, 0, 0},
                              ipv6_header,
                              IcmpHeader(icmp6::kEchoRequest, kEcho.identifier, kEcho.sequence),
                              Payload()});
  const std::optional<ReceivedIcmp> received = ReadIcmp6Message(error);
  ASSERT_TRUE(received);
  SentEcho sent{kEcho, kCookie, 32, WireAddress::Ipv6(destination)};
  EXPECT_TRUE(AnswersEcho(*received, sent, true));
  // Changing one byte of the destination turns the same message into a non-answer.
  sent.destination.bytes[15] = 10;
  EXPECT_FALSE(AnswersEcho(*received, sent, true));
  // Cut anywhere inside the quoted headers, it is no answer at all.
  for (std::size_t size = 0; size < 8 + 40 + 8; ++size) {
    EXPECT_FALSE(ReadIcmp6Message(std::span(error).first(size))) << size;
  }
}

}  // namespace
}  // namespace orvelta
