// The system resolver on Windows: getnameinfo, which asks the hosts file, DNS and the
// rest of the system's name service. Winsock must be started (the lookup's sockets
// session does that).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>

#include "probes/socket_address.h"
#include "probes/system_resolver.h"

namespace orvelta {

ResolverAnswer SystemResolver::OfficialName(const IpAddress& address) {
  const SocketAddress peer = ToSocketAddress(address);
  std::array<char, NI_MAXHOST> host{};
  const auto asked = std::chrono::steady_clock::now();
  const int status = getnameinfo(peer.Get(), peer.length, host.data(),
                                 static_cast<DWORD>(host.size()), nullptr, 0, NI_NAMEREQD);
  switch (status) {
    case 0:
      return {.name = std::string(host.data())};
    case WSAHOST_NOT_FOUND:
      return {.error = ResolveError::kNoRecord};
    case WSATRY_AGAIN:  // no answer in time, or no name server to ask
      return {.error = TryAgainError(std::chrono::steady_clock::now() - asked)};
    case WSANO_RECOVERY:
      return {.error = ResolveError::kServerFailure};
    default:
      return {.error = ResolveError::kOther};
  }
}

}  // namespace orvelta
