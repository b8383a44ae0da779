/*
 * Builds the system tools from the Linux echo prober source and the curl page fetcher. It also
 * states the two ways a Linux user can allow ICMP echo.
 */
#include "probes/linux_echo_prober.h"
#include "run/platform_tools.h"
#include "web/curl_page_fetcher.h"

namespace orvelta {

const char kIcmpPermissionHint[] =
    "To allow ICMP echo, either let your group open ping sockets "
    "(sysctl net.ipv4.ping_group_range=\"0 2147483647\"), or give the program's "
    "binary raw sockets (setcap cap_net_raw+ep on the binary).";

std::unique_ptr<SystemTools> MakeSystemTools() {
  return std::make_unique<PlatformTools<LinuxEchoProberSource, CurlPageFetcher>>();
}

}  // namespace orvelta
