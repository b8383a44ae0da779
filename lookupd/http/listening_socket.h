// A listening TCP socket on an address or a host name, as both of the service's listeners
// open theirs.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

namespace orvelta {

// Opens `acceptor` on `host` (an address, or a name resolved to its first address) and
// `port`, and listens with `backlog`; answers the port bound (a free one for port 0), or
// 0 when it cannot be bound. An IPv6 socket takes IPv6 only, so that "[::]" and
// "0.0.0.0" on one port can both be given.
std::uint16_t ListenOn(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                       std::uint16_t port, int backlog);

}  // namespace orvelta
