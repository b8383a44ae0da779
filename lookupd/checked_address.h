// The one gate every address from a request passes: the app's own format check, then
// the system's strict dotted-decimal reading. Only an address that passes both is ever
// probed or put on a whois query line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvelta {

// The address in network byte order, or nullopt when `text` is not a dotted quad.
std::optional<std::uint32_t> CheckedAddress(const std::string& text);

}  // namespace orvelta
