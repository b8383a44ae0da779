// Fetches the RDAP bootstrap now and then every `period` (a day), on the I/O threads,
// for as long as the object lives.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lookupd/rdap/bootstrap_keeper.h"
#include "lookupd/rdap/rdap_fetcher.h"

namespace boost::asio {
class io_context;
}

namespace orvelta {

inline constexpr std::chrono::hours kBootstrapRefreshPeriod{24};

class BootstrapRefresher {
 public:
  // `notice` receives one line per fetch that fails, for the service's stderr.
  BootstrapRefresher(boost::asio::io_context& io, RdapFetcher& fetcher,
                     std::shared_ptr<BootstrapKeeper> keeper, RdapUrl source,
                     std::function<void(const std::string&)> notice,
                     std::chrono::milliseconds period = kBootstrapRefreshPeriod);
  ~BootstrapRefresher();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvelta
