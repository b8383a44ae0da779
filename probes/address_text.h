// Conversions between dotted IPv4 text, numeric addresses and the system's 8-bit text.
//
// Numeric addresses are 32 bits in network byte order. Every string handed back is
// UTF-8; text that the system gives in its own 8-bit encoding (the codeset of the
// current C locale) is converted on the way in. All functions are safe to call from
// any thread.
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

// A zero-terminated text in the system's 8-bit encoding, as UTF-8. A null pointer
// gives the empty string.
std::string AnsiPtrToText(const char* text);

// `bytes` in the 8-bit encoding `codeset` (an iconv name), as UTF-8. Bytes that do not
// convert become U+FFFD, so every input gives an answer.
std::string EightBitToUtf8(std::string_view bytes, const char* codeset);

}  // namespace orvelta
