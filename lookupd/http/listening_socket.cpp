/*
 * Opens, binds and listens on a Boost.Asio acceptor. The host is first taken as a literal address,
 * and a name lookup supplies its first result only when that fails. Each step runs only if the one
 * before it succeeded, and any failure closes the acceptor and yields 0.
 */
#include "lookupd/http/listening_socket.h"

#include <boost/asio/ip/v6_only.hpp>

namespace orvelta {

std::uint16_t ListenOn(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                       std::uint16_t port, int backlog) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  boost::system::error_code error;
  net::ip::address address = net::ip::make_address(host, error);
  if (error) {
    tcp::resolver resolver(acceptor.get_executor());
    auto found = resolver.resolve(host, std::to_string(port), error);
    if (error || found.empty()) return 0;
    address = found.begin()->endpoint().address();
  }
  const tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error && address.is_v6()) acceptor.set_option(net::ip::v6_only(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(backlog, error);
  if (error) {
    acceptor.close(error);
    return 0;
  }
  // Read back from the socket, so that port 0 reports the port the kernel chose.
  return acceptor.local_endpoint().port();
}

}  // namespace orvelta
