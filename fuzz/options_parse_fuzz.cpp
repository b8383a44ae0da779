// The service's command line over any bytes, split into arguments at NUL: no fault, and
// any options accepted are within their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lookupd/lookupd_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  const orvelta::LookupdOptionsParse parse = orvelta::ParseLookupdOptions(args);
  if (parse.options) {
    const orvelta::LookupdOptions& options = *parse.options;
    if (options.max_clients < 1 || options.max_clients > orvelta::kMostClients ||
        options.max_per_client < 1 || options.requests_per_minute < 0 || options.listen.empty() ||
        options.ipv6_client_prefix < 1 || options.ipv6_client_prefix > 128) {
      std::abort();
    }
  } else if (parse.exit_status != 0 && parse.error.empty()) {
    std::abort();
  }
  return 0;
}
