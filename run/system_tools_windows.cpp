#include "probes/windows_echo_prober.h"
#include "run/platform_tools.h"
#include "web/winhttp_page_fetcher.h"

namespace orvelta {

// Windows lets every user send echo requests through its ICMP helper; when the helper
// cannot be opened, the system itself is short of it or something blocks it.
const char kIcmpPermissionHint[] =
    "Windows did not open its ICMP helper (IcmpCreateFile in iphlpapi.dll). Check that "
    "no firewall or security program blocks ICMP echo for this program, then try again.";

std::unique_ptr<SystemTools> MakeSystemTools() {
  return std::make_unique<PlatformTools<WindowsEchoProberSource, WinHttpPageFetcher>>();
}

}  // namespace orvelta
