#include "probes/linux_echo_prober.h"
#include "probes/sockets.h"
#include "probes/system_resolver.h"
#include "run/system_tools.h"
#include "web/curl_page_fetcher.h"

namespace orvelta {

const char kIcmpPermissionHint[] =
    "To allow ICMP echo, either let your group open ping sockets "
    "(sysctl net.ipv4.ping_group_range=\"0 2147483647\"), or give the program's "
    "binary raw sockets (setcap cap_net_raw+ep on the binary).";

namespace {

class PosixTools final : public SystemTools {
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
  void KeepIcmpSockets(int per_family) override {
    icmp_.KeepSockets(AddressFamily::kIpv4, per_family);
    icmp_.KeepSockets(AddressFamily::kIpv6, per_family);
  }

 private:
  SystemResolver resolver_;
  LinuxEchoProberSource icmp_;
  CurlPageFetcher fetcher_;
};

}  // namespace

std::unique_ptr<SystemTools> MakeSystemTools() { return std::make_unique<PosixTools>(); }

}  // namespace orvelta
