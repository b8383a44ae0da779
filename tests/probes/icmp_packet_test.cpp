#include "probes/icmp_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "probes/inet_headers.h"
#include "tests/probes/packet_bytes.h"

namespace orvelta {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::IcmpHeader;
using testing::IpHeader;

constexpr EchoIdentity kProbe{0x1234, 7};
// Where kProbe was sent; the raw-form replies below come from it.
constexpr char kDestination[] = "198.51.100.1";

// An error quoting an echo request with `id` and `sequence` sent to `destination`.
Bytes ErrorQuoting(std::uint8_t type, std::uint16_t id, std::uint16_t sequence,
                   const char* destination = kDestination) {
  return Concat({{type, 0, 0, 0, 0, 0, 0, 0},
                 IpHeader("198.51.100.2", destination),
                 IcmpHeader(kIcmpEchoRequest, id, sequence)});
}

TEST(IcmpPacketTest, EchoRequestCarriesIdentityPayloadAndValidChecksum) {
  const Bytes payload(32, 'a');
  const Bytes request = BuildEchoRequest(kProbe, payload);
  ASSERT_EQ(request.size(), 40u);
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 8),
            (Bytes{8, 0, request[2], request[3], 0x12, 0x34, 0x00, 0x07}));
  EXPECT_EQ(Bytes(request.begin() + 8, request.end()), payload);
  EXPECT_EQ(InternetChecksum(request), 0);  // a correct checksum sums to zero
  EXPECT_EQ(ReadEchoRequest(request), kProbe);
}

TEST(IcmpPacketTest, ChecksumMatchesKnownValues) {
  // Two words 0x0001 and 0xF203 sum to 0xF204, whose complement is 0x0DFB.
  EXPECT_EQ(InternetChecksum(Bytes{0x00, 0x01, 0xF2, 0x03}), 0x0DFB);
  // An odd trailing byte counts as the high byte of a last word.
  EXPECT_EQ(InternetChecksum(Bytes{0x00, 0x01, 0xF2}), static_cast<std::uint16_t>(~0xF201));
  EXPECT_EQ(InternetChecksum(Bytes{}), 0xFFFF);
  // Carries fold back in: 0xFFFF + 0x0001 = 0x0001 after folding.
  EXPECT_EQ(InternetChecksum(Bytes{0xFF, 0xFF, 0x00, 0x01}), static_cast<std::uint16_t>(~0x0001));
}

struct DecodeCase {
  const char* name;
  Bytes icmp;  // the message without IP header
  std::optional<IcmpAnswerKind> kind;
};

TEST(IcmpPacketTest, DecodesOnlyThisProbesAnswers) {
  const Bytes reply = Concat({IcmpHeader(kIcmpEchoReply, 0x1234, 7), Bytes(32, 'a')});
  const Bytes time_exceeded = ErrorQuoting(kIcmpTimeExceeded, 0x1234, 7);
  const DecodeCase cases[] = {
      {"EchoReply", reply, IcmpAnswerKind::kEchoReply},
      {"EchoReplyHeaderOnly", IcmpHeader(kIcmpEchoReply, 0x1234, 7), IcmpAnswerKind::kEchoReply},
      {"TimeExceeded", time_exceeded, IcmpAnswerKind::kTimeExceeded},
      {"Unreachable", ErrorQuoting(kIcmpDestinationUnreachable, 0x1234, 7),
       IcmpAnswerKind::kDestinationUnreachable},
      {"ForeignIdentifier", IcmpHeader(kIcmpEchoReply, 0x4321, 7), std::nullopt},
      {"ForeignSequence", IcmpHeader(kIcmpEchoReply, 0x1234, 8), std::nullopt},
      {"EchoRequestIsNoAnswer", IcmpHeader(kIcmpEchoRequest, 0x1234, 7), std::nullopt},
      {"OtherType", IcmpHeader(5, 0x1234, 7), std::nullopt},  // a redirect
      {"QuotesAnotherProbe", ErrorQuoting(kIcmpTimeExceeded, 0x1234, 6), std::nullopt},
      {"QuotesAnotherIdentifier", ErrorQuoting(kIcmpTimeExceeded, 0x9999, 7), std::nullopt},
      {"QuotesAReply",
       [] {
         Bytes quoted = ErrorQuoting(kIcmpTimeExceeded, 0x1234, 7);
         quoted[28] = kIcmpEchoReply;  // the quoted ICMP type
         return quoted;
       }(),
       std::nullopt},
      {"QuotesUdp",
       [] {
         Bytes quoted = ErrorQuoting(kIcmpTimeExceeded, 0x1234, 7);
         quoted[8 + 9] = 17;  // the quoted IP protocol
         return quoted;
       }(),
       std::nullopt},
      {"QuotedHeaderLengthTooShort",
       [] {
         Bytes quoted = ErrorQuoting(kIcmpTimeExceeded, 0x1234, 7);
         quoted[8] = 0x44;  // IHL 4 words: 16 bytes, below the minimum
         return quoted;
       }(),
       std::nullopt},
      {"QuotedHeaderLengthPastEnd",
       [] {
         Bytes quoted = ErrorQuoting(kIcmpTimeExceeded, 0x1234, 7);
         quoted[8] = 0x4F;  // IHL 15 words: 60 bytes, more than was quoted
         return quoted;
       }(),
       std::nullopt},
      {"Empty", {}, std::nullopt},
      {"TruncatedHeader", Bytes(reply.begin(), reply.begin() + 7), std::nullopt},
      {"TruncatedQuote", Bytes(time_exceeded.begin(), time_exceeded.end() - 1), std::nullopt},
      {"QuoteWithoutIcmp", Bytes(time_exceeded.begin(), time_exceeded.begin() + 28), std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<IcmpAnswer> answer = DecodeIcmpMessage(c.icmp, kProbe);
    ASSERT_EQ(answer.has_value(), c.kind.has_value());
    if (answer) {
      EXPECT_EQ(answer->kind, *c.kind);
      EXPECT_EQ(answer->sender, 0u);
    }
    // The raw form is the same message behind the sender's IP header.
    const Bytes packet = Concat({IpHeader("198.51.100.1", "198.51.100.2"), c.icmp});
    const std::optional<IcmpAnswer> raw = DecodeIpPacket(packet, kProbe, inet_addr(kDestination));
    ASSERT_EQ(raw.has_value(), c.kind.has_value());
    if (raw) {
      EXPECT_EQ(*raw, (IcmpAnswer{*c.kind, inet_addr("198.51.100.1")}));
    }
  }
}

TEST(IcmpPacketTest, RawFormNeedsASaneIpHeader) {
  const Bytes reply = IcmpHeader(kIcmpEchoReply, 0x1234, 7);
  Bytes with_options = Concat({IpHeader("198.51.100.1", "198.51.100.2"), Bytes(4, 1), reply});
  with_options[0] = 0x46;  // 24-byte header with one option word
  EXPECT_EQ(DecodeIpPacket(with_options, kProbe, inet_addr(kDestination)),
            (IcmpAnswer{IcmpAnswerKind::kEchoReply, inet_addr("198.51.100.1")}));

  Bytes version6 = Concat({IpHeader("198.51.100.1", "198.51.100.2"), reply});
  version6[0] = 0x65;
  EXPECT_EQ(DecodeIpPacket(version6, kProbe, inet_addr(kDestination)), std::nullopt);
  EXPECT_EQ(DecodeIpPacket(Concat({IpHeader("198.51.100.1", "198.51.100.2", 6), reply}), kProbe,
                           inet_addr(kDestination)),
            std::nullopt);
  const Bytes header_only = IpHeader("198.51.100.1", "198.51.100.2");
  EXPECT_EQ(DecodeIpPacket(header_only, kProbe, inet_addr(kDestination)), std::nullopt);
  EXPECT_EQ(DecodeIpPacket(Bytes(header_only.begin(), header_only.begin() + 19), kProbe,
                           inet_addr(kDestination)),
            std::nullopt);
}

TEST(IcmpPacketTest, RawFormTakesOnlyAnswersAboutTheDestination) {
  // A raw socket sees every host's ICMP: a reply with our identity from another address,
  // or an error about a packet we did not send there, is no answer to this probe.
  const std::uint32_t destination = inet_addr(kDestination);
  const Bytes reply = IcmpHeader(kIcmpEchoReply, 0x1234, 7);
  EXPECT_EQ(DecodeIpPacket(Concat({IpHeader("198.51.100.9", "198.51.100.2"), reply}), kProbe,
                           destination),
            std::nullopt);
  const Bytes foreign_quote = ErrorQuoting(kIcmpTimeExceeded, 0x1234, 7, "203.0.113.9");
  EXPECT_EQ(DecodeIpPacket(Concat({IpHeader("203.0.113.1", "198.51.100.2"), foreign_quote}), kProbe,
                           destination),
            std::nullopt);
  // A router's report comes from the router, not the destination, and is taken.
  const Bytes own_quote = ErrorQuoting(kIcmpTimeExceeded, 0x1234, 7);
  EXPECT_EQ(DecodeIpPacket(Concat({IpHeader("203.0.113.1", "198.51.100.2"), own_quote}), kProbe,
                           destination),
            (IcmpAnswer{IcmpAnswerKind::kTimeExceeded, inet_addr("203.0.113.1")}));
}

TEST(IcmpPacketTest, EveryPrefixOfAnErrorDecodesWithoutFault) {
  // Each cut of a valid packet is either rejected or decoded, never read past its end.
  const Bytes packet = Concat(
      {IpHeader("198.51.100.1", "198.51.100.2"), ErrorQuoting(kIcmpTimeExceeded, 0x1234, 7)});
  for (std::size_t size = 0; size < packet.size(); ++size) {
    EXPECT_EQ(DecodeIpPacket(std::span(packet.data(), size), kProbe, inet_addr(kDestination)),
              std::nullopt)
        << size;
  }
  EXPECT_NE(DecodeIpPacket(packet, kProbe, inet_addr(kDestination)), std::nullopt);
}

TEST(IcmpPacketTest, Echo6RequestCarriesIdentityAndPayloadAndLeavesTheChecksumToTheKernel) {
  const Bytes payload(32, 'a');
  const Bytes request = BuildEcho6Request(kProbe, payload);
  EXPECT_EQ(request, Concat({IcmpHeader(icmp6::kEchoRequest, 0x1234, 7), payload}));
  EXPECT_EQ(ReadEcho6Request(request), kProbe);
  EXPECT_EQ(ReadEchoRequest(request), std::nullopt);  // not an ICMPv4 echo request
}

constexpr char kDestination6[] = "2001:db8:3::2";
constexpr char kRouter6[] = "2001:db8:1::1";

TEST(IcmpPacketTest, Icmp6DecodesOnlyThisProbesAnswersAboutTheDestination) {
  const auto error_quoting = [](std::uint8_t type, std::uint16_t sequence,
                                const char* destination = kDestination6) {
    return Concat({{type, 0, 0, 0, 0, 0, 0, 0},
                   testing::Ipv6Header("2001:db8:1::2", destination),
                   IcmpHeader(icmp6::kEchoRequest, 0x1234, sequence)});
  };
  const Bytes time_exceeded = error_quoting(icmp6::kTimeExceeded, 7);
  struct Case {
    const char* name;
    Bytes icmp;
    const char* sender;
    std::optional<IcmpAnswerKind> kind;
  };
  const Case cases[] = {
      {"EchoReply", IcmpHeader(icmp6::kEchoReply, 0x1234, 7), kDestination6,
       IcmpAnswerKind::kEchoReply},
      {"TimeExceeded", time_exceeded, kRouter6, IcmpAnswerKind::kTimeExceeded},
      {"Unreachable", error_quoting(icmp6::kDestinationUnreachable, 7), kRouter6,
       IcmpAnswerKind::kDestinationUnreachable},
      // Our identity, but not from the address probed: somebody else's conversation.
      {"EchoReplyFromElsewhere", IcmpHeader(icmp6::kEchoReply, 0x1234, 7), kRouter6, std::nullopt},
      {"ForeignSequence", IcmpHeader(icmp6::kEchoReply, 0x1234, 8), kDestination6, std::nullopt},
      // ICMPv4's numbers mean other things here: 0 is no echo reply, 11 no error.
      {"Icmp4EchoReplyType", IcmpHeader(kIcmpEchoReply, 0x1234, 7), kDestination6, std::nullopt},
      {"Icmp4TimeExceededType", error_quoting(kIcmpTimeExceeded, 7), kRouter6, std::nullopt},
      {"PacketTooBig", error_quoting(2, 7), kRouter6, std::nullopt},
      {"QuotesAnotherProbe", error_quoting(icmp6::kTimeExceeded, 6), kRouter6, std::nullopt},
      {"QuotesAnotherDestination", error_quoting(icmp6::kTimeExceeded, 7, "2001:db8:3::9"),
       kRouter6, std::nullopt},
      {"QuotesUdp",
       [&] {
         Bytes quoted = time_exceeded;
         quoted[8 + 6] = 17;  // the quoted next header
         return quoted;
       }(),
       kRouter6, std::nullopt},
      {"QuotesIpv4",
       [&] {
         Bytes quoted = time_exceeded;
         quoted[8] = 0x45;
         return quoted;
       }(),
       kRouter6, std::nullopt},
      {"TruncatedQuote", Bytes(time_exceeded.begin(), time_exceeded.end() - 1), kRouter6,
       std::nullopt},
      {"Empty", {}, kDestination6, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<IcmpAnswer> answer =
        DecodeIcmp6Message(c.icmp, kProbe, testing::Ipv6(c.sender), testing::Ipv6(kDestination6));
    ASSERT_EQ(answer.has_value(), c.kind.has_value());
    if (answer) {
      EXPECT_EQ(answer->kind, *c.kind);
    }
  }
}

}  // namespace
}  // namespace orvelta
