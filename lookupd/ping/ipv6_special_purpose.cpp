#include "lookupd/ping/ipv6_special_purpose.h"

#include <algorithm>
#include <cstddef>

namespace orvelta {
namespace {

// Eight 16-bit groups as written, "2001:db8::" being Groups(0x2001, 0xdb8).
constexpr Ipv6Bytes Groups(std::uint16_t g0, std::uint16_t g1 = 0, std::uint16_t g2 = 0,
                           std::uint16_t g3 = 0, std::uint16_t g4 = 0, std::uint16_t g5 = 0,
                           std::uint16_t g6 = 0, std::uint16_t g7 = 0) {
  Ipv6Bytes bytes{};
  const std::uint16_t groups[] = {g0, g1, g2, g3, g4, g5, g6, g7};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return bytes;
}

// The registry's "N/A" is read per entry: the deprecated ORCHID block is refused, while
// Teredo and 6to4 hold real hosts' addresses and are judged by the IPv4 address inside.
// The well-known NAT64 prefix is globally reachable: it names an IPv4 host through
// whatever translator the network has, and is judged by the IPv4 address inside as well.
constexpr Ipv6SpecialPurposeBlock kBlocks[] = {
    {Groups(0, 0, 0, 0, 0, 0, 0, 1), 128, false, "Loopback Address", "RFC 4291"},
    {Groups(0), 128, false, "Unspecified Address", "RFC 4291"},
    // Not in the registry, since the address architecture deprecated it: no router
    // carries IPv4-compatible addresses, so an echo to one can only go astray.
    {Groups(0), 96, false, "Deprecated (IPv4-compatible Address)", "RFC 4291"},
    {Groups(0, 0, 0, 0, 0, 0xffff), 96, false, "IPv4-mapped Address", "RFC 4291"},
    {Groups(0x64, 0xff9b), 96, true, "IPv4-IPv6 Translat.", "RFC 6052"},
    {Groups(0x64, 0xff9b, 1), 48, false, "IPv4-IPv6 Translat.", "RFC 8215"},
    {Groups(0x100), 64, false, "Discard-Only Address Block", "RFC 6666"},
    {Groups(0x100, 0, 0, 1), 64, false, "Dummy IPv6 Prefix", "RFC 9780"},
    {Groups(0x2001), 23, false, "IETF Protocol Assignments", "RFC 2928"},
    {Groups(0x2001), 32, true, "TEREDO", "RFC 4380"},
    {Groups(0x2001, 1, 0, 0, 0, 0, 0, 1), 128, true, "Port Control Protocol Anycast", "RFC 7723"},
    {Groups(0x2001, 1, 0, 0, 0, 0, 0, 2), 128, true, "Traversal Using Relays around NAT Anycast",
     "RFC 8155"},
    {Groups(0x2001, 1, 0, 0, 0, 0, 0, 3), 128, true, "DNS-SD Service Registration Protocol Anycast",
     "RFC 9665"},
    {Groups(0x2001, 2), 48, false, "Benchmarking", "RFC 5180"},
    {Groups(0x2001, 3), 32, true, "AMT", "RFC 7450"},
    {Groups(0x2001, 4, 0x112), 48, true, "AS112-v6", "RFC 7535"},
    {Groups(0x2001, 0x10), 28, false, "Deprecated (previously ORCHID)", "RFC 4843"},
    {Groups(0x2001, 0x20), 28, true, "ORCHIDv2", "RFC 7343"},
    {Groups(0x2001, 0x30), 28, true, "Drone Remote ID Protocol Entity Tags (DETs) Prefix",
     "RFC 9374"},
    {Groups(0x2001, 0xdb8), 32, false, "Documentation", "RFC 3849"},
    {Groups(0x2002), 16, true, "6to4", "RFC 3056"},
    {Groups(0x2620, 0x4f, 0x8000), 48, true, "Direct Delegation AS112 Service", "RFC 7534"},
    {Groups(0x3fff), 20, false, "Documentation", "RFC 9637"},
    {Groups(0x5f00), 16, false, "Segment Routing (SRv6) SIDs", "RFC 9602"},
    {Groups(0xfc00), 7, false, "Unique-Local", "RFC 4193"},
    {Groups(0xfe80), 10, false, "Link-Local Unicast", "RFC 4291"},
    // Not in the registry either: deprecated, and like private space where still in use.
    {Groups(0xfec0), 10, false, "Deprecated (Site-Local Unicast)", "RFC 3879"},
    {Groups(0xff00), 8, false, "Multicast", "RFC 4291"},
};

bool InBlock(const Ipv6Bytes& address, const Ipv6Bytes& first, int prefix_bits) {
  for (int bit = 0; bit < prefix_bits; bit += 8) {
    const int bits_here = std::min(8, prefix_bits - bit);
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits_here));
    const auto index = static_cast<std::size_t>(bit / 8);
    if ((address[index] & mask) != (first[index] & mask)) return false;
  }
  return true;
}

std::uint32_t Ipv4At(const Ipv6Bytes& address, std::size_t a, std::size_t b, std::size_t c,
                     std::size_t d) {
  return std::uint32_t{address[a]} << 24 | std::uint32_t{address[b]} << 16 |
         std::uint32_t{address[c]} << 8 | address[d];
}

}  // namespace

std::span<const Ipv6SpecialPurposeBlock> Ipv6SpecialPurposeBlocks() { return kBlocks; }

bool IsRefusedIpv6Block(const Ipv6Bytes& address) {
  const Ipv6SpecialPurposeBlock* most_specific = nullptr;
  for (const Ipv6SpecialPurposeBlock& block : kBlocks) {
    if (!InBlock(address, block.first, block.prefix_bits)) continue;
    if (!most_specific || block.prefix_bits > most_specific->prefix_bits) most_specific = &block;
  }
  return most_specific != nullptr && !most_specific->globally_reachable;
}

std::vector<std::uint32_t> EmbeddedIpv4Addresses(const Ipv6Bytes& address) {
  // IPv4-mapped (::ffff:0:0/96), IPv4-compatible (::/96) and NAT64 (64:ff9b::/96) keep
  // the IPv4 address in the last 32 bits.
  if (InBlock(address, Groups(0, 0, 0, 0, 0, 0xffff), 96) || InBlock(address, Groups(0), 96) ||
      InBlock(address, Groups(0x64, 0xff9b), 96)) {
    return {Ipv4At(address, 12, 13, 14, 15)};
  }
  // A /48 NAT64 prefix puts it in bits 48-63 and 72-87, around the reserved octet.
  if (InBlock(address, Groups(0x64, 0xff9b, 1), 48)) return {Ipv4At(address, 6, 7, 9, 10)};
  // 6to4: 2002:AABB:CCDD::/48.
  if (InBlock(address, Groups(0x2002), 16)) return {Ipv4At(address, 2, 3, 4, 5)};
  // Teredo: the server in bits 32-63, the client in the last 32 bits with every bit flipped.
  if (InBlock(address, Groups(0x2001), 32)) {
    return {Ipv4At(address, 4, 5, 6, 7), ~Ipv4At(address, 12, 13, 14, 15)};
  }
  return {};
}

}  // namespace orvelta
