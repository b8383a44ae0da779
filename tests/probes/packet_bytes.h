// Hand-built packet bytes for the tests of ICMP decoding and of the prober: headers
// laid out field by field, so a test shows exactly what the wire carries.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "probes/inet_headers.h"

namespace orvelta::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A 20-byte IPv4 header from `source` to `target` (ICMP unless `protocol` says else).
inline Bytes IpHeader(const char* source, const char* target, std::uint8_t protocol = 1) {
  Bytes header = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, protocol, 0, 0};
  std::uint32_t address = inet_addr(source);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
  header.insert(header.end(), bytes, bytes + 4);
  address = inet_addr(target);
  header.insert(header.end(), bytes, bytes + 4);
  return header;
}

// An 8-byte ICMP header; the checksum is left 0, which the decoders do not check.
inline Bytes IcmpHeader(std::uint8_t type, std::uint16_t id, std::uint16_t sequence) {
  return {type,
          0,
          0,
          0,
          static_cast<std::uint8_t>(id >> 8),
          static_cast<std::uint8_t>(id),
          static_cast<std::uint8_t>(sequence >> 8),
          static_cast<std::uint8_t>(sequence)};
}

// The 16 bytes of an IPv6 address text.
inline std::array<std::uint8_t, 16> Ipv6(const char* text) {
  std::array<std::uint8_t, 16> bytes{};
  inet_pton(AF_INET6, text, bytes.data());
  return bytes;
}

// A 40-byte IPv6 header from `source` to `target` (ICMPv6 unless `next_header` says else).
inline Bytes Ipv6Header(const char* source, const char* target, std::uint8_t next_header = 58) {
  Bytes header = {0x60, 0, 0, 0, 0, 0, next_header, 64};
  for (const char* address : {source, target}) {
    const auto bytes = Ipv6(address);
    header.insert(header.end(), bytes.begin(), bytes.end());
  }
  return header;
}

}  // namespace orvelta::testing
