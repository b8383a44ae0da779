/*
 * Builds ICMPv4 and ICMPv6 echo requests as bytes, reads a request's identity back, maps error
 * type numbers to answer kinds, and decides whether a received message answers one given probe.
 * Parsing is left to ReadIcmpMessage, ReadIpv4Packet and ReadIcmp6Message. Each decoder here adds
 * the identity check and, for the raw forms, the check against the probe's destination. The
 * functions keep no state between calls.
 */
#include "probes/icmp_packet.h"

#include <algorithm>
#include <cstring>

#include "probes/icmp_answer_match.h"

namespace orvelta {
namespace {

// Reads bytes[offset] and bytes[offset + 1] without a bounds check, so callers must make sure the
// span holds both; ReadEchoRequest checks for 8 bytes before it reads offsets 4 and 6.
std::uint16_t ReadBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  // Sums big-endian 16-bit words. A trailing odd byte counts as the high half of a word: for bytes
  // 01 02 03, the sum is 0x0102 + 0x0300 = 0x0402, so the result is 0xFBFD.
  for (; i + 1 < bytes.size(); i += 2) sum += ReadBigEndian16(bytes, i);
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i]) << 8;  // odd length
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> BuildEchoRequest(EchoIdentity identity,
                                           std::span<const std::uint8_t> payload) {
  // The buffer starts zeroed, which keeps checksum bytes 2 and 3 at zero while InternetChecksum
  // sums the message below; a nonzero field there would be summed into its own checksum.
  std::vector<std::uint8_t> message(kIcmpHeaderSize + payload.size(), 0);
  message[0] = kIcmpEchoRequest;
  message[4] = static_cast<std::uint8_t>(identity.identifier >> 8);
  message[5] = static_cast<std::uint8_t>(identity.identifier);
  message[6] = static_cast<std::uint8_t>(identity.sequence >> 8);
  message[7] = static_cast<std::uint8_t>(identity.sequence);
  if (!payload.empty())
    std::memcpy(message.data() + kIcmpHeaderSize, payload.data(), payload.size());
  // The checksum covers the header and the payload, so it has to be computed after both are
  // written, and stored last.
  const std::uint16_t checksum = InternetChecksum(message);
  message[2] = static_cast<std::uint8_t>(checksum >> 8);
  message[3] = static_cast<std::uint8_t>(checksum);
  return message;
}

std::optional<EchoIdentity> ReadEchoRequest(std::span<const std::uint8_t> icmp) {
  if (icmp.size() < kIcmpHeaderSize || icmp[0] != kIcmpEchoRequest) return std::nullopt;
  return EchoIdentity{ReadBigEndian16(icmp, 4), ReadBigEndian16(icmp, 6)};
}

std::optional<IcmpAnswerKind> ErrorKind(std::uint8_t icmp_type) {
  if (icmp_type == kIcmpTimeExceeded) return IcmpAnswerKind::kTimeExceeded;
  if (icmp_type == kIcmpDestinationUnreachable) return IcmpAnswerKind::kDestinationUnreachable;
  return std::nullopt;
}

// The decoders below are the one-probe questions over the readings of
// icmp_answer_match.h, which the service shares.
std::optional<IcmpAnswer> DecodeIcmpMessage(std::span<const std::uint8_t> icmp,
                                            EchoIdentity probe) {
  const std::optional<ReceivedIcmp> received = ReadIcmpMessage(icmp);
  // The datagram form carries no IP header, so the answer's sender is left at 0.
  if (!received || received->identity != probe) return std::nullopt;
  return IcmpAnswer{received->kind, 0};
}

std::optional<IcmpAnswer> DecodeIpPacket(std::span<const std::uint8_t> packet, EchoIdentity probe,
                                         std::uint32_t destination) {
  const std::optional<ReceivedIcmp> received = ReadIpv4Packet(packet);
  if (!received || received->identity != probe) return std::nullopt;
  const WireAddress expected = WireAddress::Ipv4(destination);
  // An echo reply comes from the destination itself, so its source is compared. A router's error
  // comes from elsewhere, so the packet that error quotes must have been sent to the destination.
  if (received->kind == IcmpAnswerKind::kEchoReply ? received->sender != expected
                                                   : received->quoted_destination != expected)
    return std::nullopt;
  IcmpAnswer answer{received->kind, 0};
  // Copies the first four of the sender's bytes (an IPv4 address), which keeps them in network
  // byte order as IcmpAnswer::sender requires.
  std::memcpy(&answer.sender, received->sender.bytes.data(), sizeof answer.sender);
  return answer;
}

std::vector<std::uint8_t> BuildEcho6Request(EchoIdentity identity,
                                            std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> message(kIcmpHeaderSize + payload.size(), 0);
  message[0] = icmp6::kEchoRequest;
  message[4] = static_cast<std::uint8_t>(identity.identifier >> 8);
  message[5] = static_cast<std::uint8_t>(identity.identifier);
  message[6] = static_cast<std::uint8_t>(identity.sequence >> 8);
  message[7] = static_cast<std::uint8_t>(identity.sequence);
  if (!payload.empty())
    std::memcpy(message.data() + kIcmpHeaderSize, payload.data(), payload.size());
  return message;
}

std::optional<EchoIdentity> ReadEcho6Request(std::span<const std::uint8_t> icmp) {
  if (icmp.size() < kIcmpHeaderSize || icmp[0] != icmp6::kEchoRequest) return std::nullopt;
  return EchoIdentity{ReadBigEndian16(icmp, 4), ReadBigEndian16(icmp, 6)};
}

std::optional<IcmpAnswerKind> Error6Kind(std::uint8_t icmp6_type) {
  if (icmp6_type == icmp6::kTimeExceeded) return IcmpAnswerKind::kTimeExceeded;
  if (icmp6_type == icmp6::kDestinationUnreachable) return IcmpAnswerKind::kDestinationUnreachable;
  return std::nullopt;
}

std::optional<IcmpAnswer> DecodeIcmp6Message(std::span<const std::uint8_t> icmp, EchoIdentity probe,
                                             const Ipv6Address& sender,
                                             const Ipv6Address& destination) {
  const std::optional<ReceivedIcmp> received = ReadIcmp6Message(icmp);
  if (!received || received->identity != probe) return std::nullopt;
  // Same split as the IPv4 raw path, but the sender comes from the caller's socket address rather
  // than from a header.
  const bool fits = received->kind == IcmpAnswerKind::kEchoReply
                        ? sender == destination
                        : received->quoted_destination == WireAddress::Ipv6(destination);
  if (!fits) return std::nullopt;
  return IcmpAnswer{received->kind, 0};
}

}  // namespace orvelta
