#include "probes/icmp_packet.h"

#include <algorithm>
#include <cstring>

namespace orvelta {
namespace {

constexpr std::size_t kSourceOffset = 12;       // in the IPv4 header
constexpr std::size_t kDestinationOffset = 16;  // in the IPv4 header
constexpr std::size_t kIpv6NextHeaderOffset = 6;
constexpr std::size_t kIpv6DestinationOffset = 24;

std::uint16_t ReadBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// The IPv4 header length in bytes, or 0 when `packet` does not start with a whole,
// sane IPv4 header carrying ICMP.
std::size_t IcmpOverIpv4HeaderSize(std::span<const std::uint8_t> packet) {
  if (packet.size() < kIpv4MinHeaderSize) return 0;
  if ((packet[0] >> 4) != 4) return 0;
  const std::size_t header_size = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
  if (header_size < kIpv4MinHeaderSize || header_size > packet.size()) return 0;
  constexpr std::size_t kProtocolOffset = 9;
  if (packet[kProtocolOffset] != kIpProtocolIcmp) return 0;
  return header_size;
}

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += ReadBigEndian16(bytes, i);
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i]) << 8;  // odd length
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> BuildEchoRequest(EchoIdentity identity,
                                           std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> message(kIcmpHeaderSize + payload.size(), 0);
  message[0] = kIcmpEchoRequest;
  message[4] = static_cast<std::uint8_t>(identity.identifier >> 8);
  message[5] = static_cast<std::uint8_t>(identity.identifier);
  message[6] = static_cast<std::uint8_t>(identity.sequence >> 8);
  message[7] = static_cast<std::uint8_t>(identity.sequence);
  if (!payload.empty())
    std::memcpy(message.data() + kIcmpHeaderSize, payload.data(), payload.size());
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

std::optional<IcmpAnswer> DecodeIcmpMessage(std::span<const std::uint8_t> icmp,
                                            EchoIdentity probe) {
  if (icmp.size() < kIcmpHeaderSize) return std::nullopt;
  if (icmp[0] == kIcmpEchoReply) {
    const EchoIdentity echoed{ReadBigEndian16(icmp, 4), ReadBigEndian16(icmp, 6)};
    if (echoed != probe) return std::nullopt;
    return IcmpAnswer{IcmpAnswerKind::kEchoReply, 0};
  }
  const std::optional<IcmpAnswerKind> kind = ErrorKind(icmp[0]);
  if (!kind) return std::nullopt;
  // An error quotes the offending packet: its IP header, then at least 8 bytes of it.
  const std::span<const std::uint8_t> quoted = icmp.subspan(kIcmpHeaderSize);
  const std::size_t quoted_header_size = IcmpOverIpv4HeaderSize(quoted);
  if (quoted_header_size == 0) return std::nullopt;
  if (ReadEchoRequest(quoted.subspan(quoted_header_size)) != probe) return std::nullopt;
  return IcmpAnswer{*kind, 0};
}

std::optional<IcmpAnswer> DecodeIpPacket(std::span<const std::uint8_t> packet, EchoIdentity probe,
                                         std::uint32_t destination) {
  const std::size_t header_size = IcmpOverIpv4HeaderSize(packet);
  if (header_size == 0) return std::nullopt;
  const std::span<const std::uint8_t> icmp = packet.subspan(header_size);
  std::optional<IcmpAnswer> answer = DecodeIcmpMessage(icmp, probe);
  if (!answer) return std::nullopt;
  std::memcpy(&answer->sender, packet.data() + kSourceOffset, sizeof answer->sender);
  if (answer->kind == IcmpAnswerKind::kEchoReply) {
    if (answer->sender != destination) return std::nullopt;
  } else {
    // DecodeIcmpMessage has checked that a whole quoted IP header is there.
    std::uint32_t quoted_destination = 0;
    std::memcpy(&quoted_destination, icmp.data() + kIcmpHeaderSize + kDestinationOffset,
                sizeof quoted_destination);
    if (quoted_destination != destination) return std::nullopt;
  }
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
  if (icmp.size() < kIcmpHeaderSize) return std::nullopt;
  if (icmp[0] == icmp6::kEchoReply) {
    const EchoIdentity echoed{ReadBigEndian16(icmp, 4), ReadBigEndian16(icmp, 6)};
    if (echoed != probe || sender != destination) return std::nullopt;
    return IcmpAnswer{IcmpAnswerKind::kEchoReply, 0};
  }
  const std::optional<IcmpAnswerKind> kind = Error6Kind(icmp[0]);
  if (!kind) return std::nullopt;
  // The quote: our IPv6 header, whose next header is ICMPv6 (we send no extension
  // headers), then our echo request.
  const std::span<const std::uint8_t> quoted = icmp.subspan(kIcmpHeaderSize);
  if (quoted.size() < icmp6::kIpv6HeaderSize + kIcmpHeaderSize) return std::nullopt;
  if ((quoted[0] >> 4) != 6 || quoted[kIpv6NextHeaderOffset] != icmp6::kNextHeader)
    return std::nullopt;
  if (!std::equal(destination.begin(), destination.end(), quoted.begin() + kIpv6DestinationOffset))
    return std::nullopt;
  if (ReadEcho6Request(quoted.subspan(icmp6::kIpv6HeaderSize)) != probe) return std::nullopt;
  return IcmpAnswer{*kind, 0};
}

}  // namespace orvelta
