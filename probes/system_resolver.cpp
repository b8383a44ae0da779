// The system resolver on Linux: getnameinfo through the C library's name service.
#include "probes/system_resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

#include "probes/socket_address.h"

namespace orvelta {

ResolverAnswer SystemResolver::OfficialName(const IpAddress& address) {
  const SocketAddress peer = ToSocketAddress(address);
  std::array<char, NI_MAXHOST> host{};
  const auto asked = std::chrono::steady_clock::now();
  // getnameinfo is thread-safe, unlike the host-entry calls with static buffers.
  const int status =
      getnameinfo(peer.Get(), peer.length, host.data(), host.size(), nullptr, 0, NI_NAMEREQD);
  switch (status) {
    case 0:
      return {.name = std::string(host.data())};
    case EAI_NONAME:
      return {.error = ResolveError::kNoRecord};
    case EAI_AGAIN:  // no answer in time, or no name server to ask
      return {.error = TryAgainError(std::chrono::steady_clock::now() - asked)};
    case EAI_FAIL:
      return {.error = ResolveError::kServerFailure};
    default:
      return {.error = ResolveError::kOther};
  }
}

}  // namespace orvelta
