// The one gate every address from a request passes: the app's own IP Format rule, read
// into the address type. Only an address that passes it is ever probed or put on a whois
// query line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvelta {

// The address in network byte order, or nullopt when `text` is not a dotted quad.
std::optional<std::uint32_t> CheckedAddress(const std::string& text);

}  // namespace orvelta
