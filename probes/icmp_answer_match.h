// What a received ICMP message says about an echo, read apart from which echo it is
// for, and the rule that decides whether it answers one echo we sent.
//
// Reading and matching are split so that a service with thousands of echoes in flight
// reads each message once and looks its echo up by (identifier, sequence), while a
// prober with one probe asks the same questions. Both are pure functions over bytes.
//
// Nothing in an ICMP header is secret: an identifier and a sequence are 32 bits that an
// attacker who owns a pinged address sees, or sprays. Every echo therefore carries an
// unpredictable cookie at the start of its payload; a reply counts only when it gives
// the cookie back whole, and an error only when the part of our echo it quotes holds
// the cookie's bytes that fit (routers quote as little as 8 bytes of the echo).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/ip_address.h"
#include "probes/icmp_packet.h"

namespace orvelta {

inline constexpr std::size_t kEchoCookieSize = 16;  // bytes
using EchoCookie = std::array<std::uint8_t, kEchoCookieSize>;

// An address as its network-order bytes: 4 for IPv4, 16 for IPv6, 0 when unknown.
struct WireAddress {
  std::array<std::uint8_t, 16> bytes{};
  std::uint8_t size = 0;
  static WireAddress Ipv4(std::uint32_t network_order);
  static WireAddress Ipv6(const Ipv6Address& address);
  friend bool operator==(const WireAddress&, const WireAddress&) = default;
};

// A message that may answer an echo: an echo reply, or an error quoting an echo request.
struct ReceivedIcmp {
  IcmpAnswerKind kind = IcmpAnswerKind::kEchoReply;
  // The reply's identity, or the identity of the echo request the error quotes.
  EchoIdentity identity;
  // The reply's payload, or as much of the quoted request's payload as came back.
  std::span<const std::uint8_t> data;
  // Who sent the message: read from the raw IPv4 form; else the caller's to fill from
  // the socket address before matching.
  WireAddress sender;
  // Where the quoted request was going, where the quote holds its IP header; else size 0.
  WireAddress quoted_destination;
};

// One echo as it was sent.
struct SentEcho {
  EchoIdentity identity;
  EchoCookie cookie{};
  std::size_t payload_size = 0;  // the cookie's first min(payload_size, 16) bytes were sent
  WireAddress destination;
};

// The four receive forms. Each answers nullopt for anything that is no echo reply and no
// error quoting an echo request, and for any truncated message.
// A whole IPv4 packet, as a raw ICMP socket hands it over.
std::optional<ReceivedIcmp> ReadIpv4Packet(std::span<const std::uint8_t> packet);
// An ICMP message without IP header, as a datagram ICMP socket hands it over.
std::optional<ReceivedIcmp> ReadIcmpMessage(std::span<const std::uint8_t> icmp);
// An ICMPv6 message, as either ICMPv6 socket hands it over.
std::optional<ReceivedIcmp> ReadIcmp6Message(std::span<const std::uint8_t> icmp);
// What a datagram socket's error queue holds: our own echo request, as far as the router
// quoted it. `kind` is the error's, read from the queue's record (icmp_error_queue.h).
std::optional<ReceivedIcmp> ReadQueuedEcho(std::span<const std::uint8_t> quoted_echo,
                                           AddressFamily family, IcmpAnswerKind kind);

// The payload of an echo: as much of the cookie as fits, then `filler` bytes.
std::vector<std::uint8_t> EchoPayload(const EchoCookie& cookie, std::size_t size,
                                      std::uint8_t filler);

// Whether `received` answers `sent`. The identifier is compared only when
// `check_identifier` (a datagram socket's identifier is the kernel's to rewrite, and the
// kernel hands that socket only its own answers). A reply must come from where the echo
// went (the caller fills `sender` from the socket address where the form lacks it) and carry the
// whole cookie that was sent; an error must quote a request to that destination when the quote
// shows it, and its quoted payload must agree with the cookie as far as it goes.
bool AnswersEcho(const ReceivedIcmp& received, const SentEcho& sent, bool check_identifier);

}  // namespace orvelta
