// What both platforms' SystemTools hold and hand out: the system's resolver and socket
// library, and the platform's ICMP source and page fetcher given as types.
// system_tools_posix.cpp and system_tools_windows.cpp each name theirs.
#pragma once

#include <string>
#include <utility>

#include "format/ip_address.h"
#include "probes/sockets.h"
#include "probes/system_resolver.h"
#include "run/system_tools.h"

namespace orvelta {

template <typename EchoSource, typename Fetcher>
class PlatformTools final : public SystemTools {
 public:
  CheckTools Tools(std::string ping_service, std::string whois_service) override {
    return {.resolver = resolver_,
            .sockets = SystemSockets(),
            .icmp = icmp_,
            .fetcher = fetcher_,
            .ping_service = std::move(ping_service),
            .whois_service = std::move(whois_service),
            .icmp_hint = kIcmpPermissionHint};
  }
  // Sources that can open their sockets ahead (so that a privilege can be given up
  // before any page is read) do so; the others open them as probes need them.
  void KeepIcmpSockets(int per_family) override {
    if constexpr (requires { icmp_.KeepSockets(AddressFamily::kIpv4, per_family); }) {
      icmp_.KeepSockets(AddressFamily::kIpv4, per_family);
      icmp_.KeepSockets(AddressFamily::kIpv6, per_family);
    }
  }

 private:
  SystemResolver resolver_;
  EchoSource icmp_;
  Fetcher fetcher_;
};

}  // namespace orvelta
