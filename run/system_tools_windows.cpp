#include "probes/sockets.h"
#include "probes/system_resolver.h"
#include "probes/windows_echo_prober.h"
#include "run/system_tools.h"
#include "web/winhttp_page_fetcher.h"

namespace orvelta {

// Windows lets every user send echo requests through its ICMP helper; when the helper
// cannot be opened, the system itself is short of it or something blocks it.
const char kIcmpPermissionHint[] =
    "Windows did not open its ICMP helper (IcmpCreateFile in iphlpapi.dll). Check that "
    "no firewall or security program blocks ICMP echo for this program, then try again.";

namespace {

class WindowsTools final : public SystemTools {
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

 private:
  SystemResolver resolver_;
  WindowsEchoProberSource icmp_;
  WinHttpPageFetcher fetcher_;
};

}  // namespace

std::unique_ptr<SystemTools> MakeSystemTools() { return std::make_unique<WindowsTools>(); }

}  // namespace orvelta
