// Which destinations a service exposed to the internet refuses to ping, so that it
// cannot be used to reach the host's own or its neighbours' networks.
#pragma once

#include <cstdint>

namespace orvelta {

// True for addresses (network byte order) in "this network" 0.0.0.0/8 (which Linux
// delivers to the host itself), loopback 127/8, the private ranges 10/8, 172.16/12 and
// 192.168/16, link-local 169.254/16, multicast 224/4, and the broadcast address.
bool IsRefusedWhenPublic(std::uint32_t address);

}  // namespace orvelta
