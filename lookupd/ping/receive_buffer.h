// The receive buffer of the service's raw ICMP sockets. Every ICMP answer on the host
// reaches a raw socket, so a burst of them, or thousands of pings answered at once, needs
// more room than the default. Without CAP_NET_ADMIN the kernel grants at most
// net.core.rmem_max (208 KiB on a stock host) and says nothing, so the service says it,
// once at start, with what to set.
#pragma once

#include <string>
#include <string_view>

namespace orvelta {

// One line, ended by "\n", when `granted_bytes` is less than `asked_bytes` for the socket
// named (such as "raw ICMPv6 socket"): both sizes, and the sysctl or capability that
// grants the rest. Empty when the kernel granted all that was asked.
std::string ReceiveBufferNotice(std::string_view socket_name, int asked_bytes, int granted_bytes);

}  // namespace orvelta
