// Conversions between dotted IPv4 text and numeric addresses.
//
// Numeric addresses are 32 bits in network byte order. Every string handed back is
// UTF-8 (the system's own 8-bit text is converted by text/code_page.h). All functions
// are safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvelta {

// What InetAddr answers for text that is not an address, and also for the text
// 255.255.255.255, which converts to the same value. Callers decide what it means.
inline constexpr std::uint32_t kAddressNone = 0xFFFFFFFFu;

// The numeric address of strict dotted-quad text ("d.d.d.d", each 0-255, no leading
// zeros), or kAddressNone.
std::uint32_t InetAddr(const std::string& text);

// The dotted text of a numeric address; only reads `address`.
std::string AddressToText(const std::uint32_t& address);

}  // namespace orvelta
