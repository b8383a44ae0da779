#include "cli/system_tools.h"

#include "cli/busy_retry_fetcher.h"
#include "probes/sockets.h"
#include "probes/system_resolver.h"
#include "probes/windows_echo_prober.h"
#include "web/winhttp_page_fetcher.h"

namespace orvelta::cli {
namespace {

class WindowsTools final : public SystemTools {
 public:
  SharedTools Shared() override { return {resolver_, SystemSockets(), icmp_, patient_fetcher_}; }

 private:
  SystemResolver resolver_;
  WindowsEchoProberSource icmp_;
  WinHttpPageFetcher fetcher_;
  // A batch meets the service's caps: its busy answers are waited out.
  BusyRetryFetcher patient_fetcher_{fetcher_};
};

}  // namespace

std::unique_ptr<SystemTools> MakeSystemTools() { return std::make_unique<WindowsTools>(); }

}  // namespace orvelta::cli
