// ICMP echo packets as bytes: building a request and deciding whether a received
// message answers it. Pure functions over byte spans; no sockets here.
//
// Two receive forms exist. A raw ICMP socket hands over whole IPv4 packets, IP header
// first. A datagram ICMP socket hands over the ICMP message alone, and reports routers'
// errors through its error queue with the probe it quotes. Every decoder matches only
// the probe's own identifier and sequence; anything else answers nullopt.
//
// ICMPv6 has the same echo and error messages under other type numbers. Neither IPv6
// socket kind hands over an IP header: the sender comes from the socket address, and a
// router's error quotes our IPv6 header (40 bytes) and echo request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvelta {

inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpDestinationUnreachable = 3;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;
inline constexpr std::uint8_t kIcmpTimeExceeded = 11;
inline constexpr std::size_t kIcmpHeaderSize = 8;      // bytes
inline constexpr std::size_t kIpv4MinHeaderSize = 20;  // bytes
inline constexpr std::uint8_t kIpProtocolIcmp = 1;

// ICMPv6's numbers, in a namespace of their own beside ICMPv4's.
namespace icmp6 {
inline constexpr std::uint8_t kDestinationUnreachable = 1;
inline constexpr std::uint8_t kTimeExceeded = 3;
inline constexpr std::uint8_t kEchoRequest = 128;
inline constexpr std::uint8_t kEchoReply = 129;
inline constexpr std::size_t kIpv6HeaderSize = 40;  // bytes
inline constexpr std::uint8_t kNextHeader = 58;     // ICMPv6 as an IPv6 next header
}  // namespace icmp6

// An IPv6 address as its 16 bytes, network order.
using Ipv6Address = std::array<std::uint8_t, 16>;

// Who a probe is: both fields in host byte order, sent big-endian.
struct EchoIdentity {
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  friend bool operator==(const EchoIdentity&, const EchoIdentity&) = default;
};

enum class IcmpAnswerKind { kEchoReply, kTimeExceeded, kDestinationUnreachable };

struct IcmpAnswer {
  IcmpAnswerKind kind = IcmpAnswerKind::kEchoReply;
  std::uint32_t sender = 0;  // network byte order; 0 where the form does not carry it
  friend bool operator==(const IcmpAnswer&, const IcmpAnswer&) = default;
};

// The RFC 1071 checksum of `bytes`, ready to store big-endian.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);

// An echo request: 8-byte header with checksum, then the payload.
std::vector<std::uint8_t> BuildEchoRequest(EchoIdentity identity,
                                           std::span<const std::uint8_t> payload);

// The identity of an echo request at the start of `icmp`, or nullopt when it is none.
std::optional<EchoIdentity> ReadEchoRequest(std::span<const std::uint8_t> icmp);

// The answer kind for an ICMP error type, or nullopt for any other type.
std::optional<IcmpAnswerKind> ErrorKind(std::uint8_t icmp_type);

// An ICMP message without IP header (datagram form): this probe's echo reply, or a
// Time Exceeded / Destination Unreachable quoting this probe. `sender` stays 0.
std::optional<IcmpAnswer> DecodeIcmpMessage(std::span<const std::uint8_t> icmp, EchoIdentity probe);

// A whole IPv4 packet (raw form); `sender` is its source address. A raw socket sees
// every ICMP message the host receives, and the identifier alone is easy to forge or
// share, so the packet must also fit `destination` (network byte order), where the probe
// went: an echo reply must come from it, and an error must quote a packet sent to it.
std::optional<IcmpAnswer> DecodeIpPacket(std::span<const std::uint8_t> packet, EchoIdentity probe,
                                         std::uint32_t destination);

// An ICMPv6 echo request: 8-byte header, then the payload. The checksum stays 0: it
// covers an IPv6 pseudo-header, which only the kernel knows, and the kernel fills it in
// for both socket kinds.
std::vector<std::uint8_t> BuildEcho6Request(EchoIdentity identity,
                                            std::span<const std::uint8_t> payload);

// The identity of an ICMPv6 echo request at the start of `icmp`, or nullopt.
std::optional<EchoIdentity> ReadEcho6Request(std::span<const std::uint8_t> icmp);

// The answer kind for an ICMPv6 error type, or nullopt for any other type.
std::optional<IcmpAnswerKind> Error6Kind(std::uint8_t icmp6_type);

// An ICMPv6 message from `sender` on a raw socket. The raw socket sees every ICMPv6
// message of the host, so as on the IPv4 raw path an echo reply must come from
// `destination` and an error must quote an echo request of this probe sent to
// `destination`. `sender` stays 0 in the answer: the caller holds the sender.
std::optional<IcmpAnswer> DecodeIcmp6Message(std::span<const std::uint8_t> icmp, EchoIdentity probe,
                                             const Ipv6Address& sender,
                                             const Ipv6Address& destination);

}  // namespace orvelta
