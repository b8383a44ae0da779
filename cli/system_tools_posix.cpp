#include "cli/system_tools.h"

#include "cli/busy_retry_fetcher.h"
#include "probes/linux_echo_prober.h"
#include "probes/sockets.h"
#include "probes/system_resolver.h"
#include "web/curl_page_fetcher.h"

namespace orvelta::cli {
namespace {

class PosixTools final : public SystemTools {
 public:
  SharedTools Shared() override { return {resolver_, SystemSockets(), icmp_, patient_fetcher_}; }

 private:
  SystemResolver resolver_;
  LinuxEchoProberSource icmp_;
  CurlPageFetcher fetcher_;
  // A batch meets the service's caps: its busy answers are waited out.
  BusyRetryFetcher patient_fetcher_{fetcher_};
};

}  // namespace

std::unique_ptr<SystemTools> MakeSystemTools() { return std::make_unique<PosixTools>(); }

}  // namespace orvelta::cli
