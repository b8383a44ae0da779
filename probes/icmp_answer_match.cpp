/*
 * Parses received ICMP and ICMPv6 bytes into a ReceivedIcmp, then decides whether one answers a
 * sent echo. The readers peel layers in order. ReadIpv4Packet checks the outer IPv4 header and
 * fills the sender. ReadIcmpMessage separates an echo reply from an error and, for an error,
 * checks the quoted IPv4 header before reading the quoted echo request. ReadIcmp6Message does the
 * same over a fixed-size quoted IPv6 header. The data spans point into the caller's buffer, which
 * must outlive the result.
 */
#include "probes/icmp_answer_match.h"

#include <algorithm>
#include <cstring>

namespace orvelta {
namespace {

// Byte offsets inside the IPv4 and IPv6 headers, as those header formats fix them.
constexpr std::size_t kIpv4ProtocolOffset = 9;
constexpr std::size_t kIpv4SourceOffset = 12;
constexpr std::size_t kIpv4DestinationOffset = 16;
constexpr std::size_t kIpv6NextHeaderOffset = 6;
constexpr std::size_t kIpv6DestinationOffset = 24;

// Big-endian: bytes 0x12, 0x34 give 0x1234. The caller must keep offset + 1 inside `bytes`.
std::uint16_t ReadBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// Identifier from bytes 4-5 and sequence from bytes 6-7 of an echo header. Every caller has first
// checked that at least kIcmpHeaderSize bytes are present.
EchoIdentity IdentityAt(std::span<const std::uint8_t> icmp) {
  return EchoIdentity{ReadBigEndian16(icmp, 4), ReadBigEndian16(icmp, 6)};
}

// The caller must have checked that offset + size lies inside `bytes` and that size is at most 16.
WireAddress AddressAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t size) {
  WireAddress address;
  std::memcpy(address.bytes.data(), bytes.data() + offset, size);
  address.size = static_cast<std::uint8_t>(size);
  return address;
}

// The length of the IPv4 header (carrying ICMP) that starts `packet`; 0 when there is
// no whole, sane one.
std::size_t Ipv4HeaderSize(std::span<const std::uint8_t> packet) {
  // Example: a first byte of 0x45 is version 4 with length 5 * 4 = 20 bytes; 0x4F gives 60, which
  // is rejected when fewer bytes came.
  if (packet.size() < kIpv4MinHeaderSize || (packet[0] >> 4) != 4) return 0;
  const std::size_t size = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
  if (size < kIpv4MinHeaderSize || size > packet.size()) return 0;
  // A quote of anything but an ICMP packet is rejected here, so the echo-request test never runs
  // on it.
  if (packet[kIpv4ProtocolOffset] != kIpProtocolIcmp) return 0;
  return size;
}

// An echo request at the start of `icmp` with type `request_type`.
std::optional<ReceivedIcmp> QuotedRequest(std::span<const std::uint8_t> icmp,
                                          std::uint8_t request_type, IcmpAnswerKind kind) {
  // Sender and quoted destination are left empty for the caller to fill.
  if (icmp.size() < kIcmpHeaderSize || icmp[0] != request_type) return std::nullopt;
  return ReceivedIcmp{kind, IdentityAt(icmp), icmp.subspan(kIcmpHeaderSize), {}, {}};
}

}  // namespace

// Copies the four bytes as they lie in memory, with no swapping, so the argument must already be
// in network order.
WireAddress WireAddress::Ipv4(std::uint32_t network_order) {
  WireAddress address;
  std::memcpy(address.bytes.data(), &network_order, sizeof network_order);
  address.size = sizeof network_order;
  return address;
}

WireAddress WireAddress::Ipv6(const Ipv6Address& bytes) {
  WireAddress address;
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  address.size = static_cast<std::uint8_t>(bytes.size());
  return address;
}

std::optional<ReceivedIcmp> ReadIcmpMessage(std::span<const std::uint8_t> icmp) {
  if (icmp.size() < kIcmpHeaderSize) return std::nullopt;
  if (icmp[0] == kIcmpEchoReply) {
    return ReceivedIcmp{
        IcmpAnswerKind::kEchoReply, IdentityAt(icmp), icmp.subspan(kIcmpHeaderSize), {}, {}};
  }
  // Any type that is neither an echo reply nor one ErrorKind maps yields nullopt.
  const std::optional<IcmpAnswerKind> kind = ErrorKind(icmp[0]);
  if (!kind) return std::nullopt;
  // An error quotes the offending packet: its IP header, then at least 8 bytes of it.
  const std::span<const std::uint8_t> quoted = icmp.subspan(kIcmpHeaderSize);
  const std::size_t header_size = Ipv4HeaderSize(quoted);
  // A quote cut before its whole IP header yields nullopt.
  if (header_size == 0) return std::nullopt;
  std::optional<ReceivedIcmp> request =
      QuotedRequest(quoted.subspan(header_size), kIcmpEchoRequest, *kind);
  // Reading at offset 16 is in range because Ipv4HeaderSize accepted at least the minimum header.
  if (request) request->quoted_destination = AddressAt(quoted, kIpv4DestinationOffset, 4);
  return request;
}

std::optional<ReceivedIcmp> ReadIpv4Packet(std::span<const std::uint8_t> packet) {
  const std::size_t header_size = Ipv4HeaderSize(packet);
  if (header_size == 0) return std::nullopt;
  std::optional<ReceivedIcmp> message = ReadIcmpMessage(packet.subspan(header_size));
  // The sender is filled only for this raw form; the other readers leave it at size 0.
  if (message) message->sender = AddressAt(packet, kIpv4SourceOffset, 4);
  return message;
}

std::optional<ReceivedIcmp> ReadIcmp6Message(std::span<const std::uint8_t> icmp) {
  if (icmp.size() < kIcmpHeaderSize) return std::nullopt;
  if (icmp[0] == icmp6::kEchoReply) {
    return ReceivedIcmp{
        IcmpAnswerKind::kEchoReply, IdentityAt(icmp), icmp.subspan(kIcmpHeaderSize), {}, {}};
  }
  const std::optional<IcmpAnswerKind> kind = Error6Kind(icmp[0]);
  if (!kind) return std::nullopt;
  // The quote: our IPv6 header, whose next header is ICMPv6 (we send no extension
  // headers), then our echo request.
  const std::span<const std::uint8_t> quoted = icmp.subspan(kIcmpHeaderSize);
  // The quoted header length is fixed here. A quote with extension headers fails the next-header
  // test and is rejected.
  if (quoted.size() < icmp6::kIpv6HeaderSize) return std::nullopt;
  if ((quoted[0] >> 4) != 6 || quoted[kIpv6NextHeaderOffset] != icmp6::kNextHeader)
    return std::nullopt;
  std::optional<ReceivedIcmp> request =
      QuotedRequest(quoted.subspan(icmp6::kIpv6HeaderSize), icmp6::kEchoRequest, *kind);
  if (request) request->quoted_destination = AddressAt(quoted, kIpv6DestinationOffset, 16);
  return request;
}

std::optional<ReceivedIcmp> ReadQueuedEcho(std::span<const std::uint8_t> quoted_echo,
                                           AddressFamily family, IcmpAnswerKind kind) {
  return QuotedRequest(
      quoted_echo, family == AddressFamily::kIpv4 ? kIcmpEchoRequest : icmp6::kEchoRequest, kind);
}

std::vector<std::uint8_t> EchoPayload(const EchoCookie& cookie, std::size_t size,
                                      std::uint8_t filler) {
  // Example: size 4 holds only 4 cookie bytes; size 20 holds all 16 cookie bytes and then 4 filler
  // bytes; size 0 gives an empty payload.
  std::vector<std::uint8_t> payload(size, filler);
  std::copy_n(cookie.begin(), std::min(size, cookie.size()), payload.begin());
  return payload;
}

bool AnswersEcho(const ReceivedIcmp& received, const SentEcho& sent, bool check_identifier) {
  if (received.identity.sequence != sent.identity.sequence) return false;
  if (check_identifier && received.identity.identifier != sent.identity.identifier) return false;
  // Only the cookie bytes that were actually sent are compared: a 10-byte payload carried 10 of
  // them.
  const std::size_t cookie_size = std::min(sent.payload_size, kEchoCookieSize);
  if (received.kind == IcmpAnswerKind::kEchoReply) {
    // The comparison includes size, so a sender left at size 0 never equals a 4- or 16-byte
    // destination.
    if (received.sender != sent.destination) return false;
    return received.data.size() >= cookie_size &&
           std::equal(sent.cookie.begin(), sent.cookie.begin() + cookie_size,
                      received.data.begin());
  }
  // A quote with no IP header, as from the error queue, has size 0 and skips the destination test.
  if (received.quoted_destination.size != 0 && received.quoted_destination != sent.destination)
    return false;
  // A short quote is compared only as far as it goes. With 16 cookie bytes sent and 8 quoted, the
  // first 8 must match.
  const std::size_t quoted = std::min(cookie_size, received.data.size());
  return std::equal(sent.cookie.begin(), sent.cookie.begin() + quoted, received.data.begin());
}

}  // namespace orvelta
