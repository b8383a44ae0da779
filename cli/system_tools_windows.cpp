#include "cli/system_tools.h"

#include "probes/sockets.h"
#include "probes/system_resolver.h"
#include "probes/windows_echo_prober.h"
#include "web/winhttp_page_fetcher.h"

namespace orvelta::cli {
namespace {

class WindowsTools final : public SystemTools {
 public:
  SharedTools Shared() override { return {resolver_, SystemSockets(), icmp_, fetcher_}; }

 private:
  SystemResolver resolver_;
  WindowsEchoProberSource icmp_;
  WinHttpPageFetcher fetcher_;
};

}  // namespace

std::unique_ptr<SystemTools> MakeSystemTools() { return std::make_unique<WindowsTools>(); }

}  // namespace orvelta::cli
