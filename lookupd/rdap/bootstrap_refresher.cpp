/*
 * Runs a fetch-then-wait cycle on the io_context. Fetch asks the keeper to refresh, and its
 * completion arms the timer for period; the timer's expiry calls Fetch again, so each wait starts
 * only after the previous fetch has finished. Handlers hold only a weak_ptr to Impl, so once the
 * refresher drops impl_ the cycle stops at its next step.
 */
#include "lookupd/rdap/bootstrap_refresher.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace orvelta {

struct BootstrapRefresher::Impl : std::enable_shared_from_this<BootstrapRefresher::Impl> {
  Impl(boost::asio::io_context& io, RdapFetcher& rdap_fetcher,
       std::shared_ptr<BootstrapKeeper> bootstrap_keeper, RdapUrl url,
       std::function<void(const std::string&)> say, std::chrono::milliseconds every)
      : timer(io),
        fetcher(rdap_fetcher),
        keeper(std::move(bootstrap_keeper)),
        source(std::move(url)),
        notice(std::move(say)),
        period(every) {}

  void Fetch() {
    keeper->Refresh(fetcher, source, [weak = weak_from_this()](bool good) {
      auto self = weak.lock();
      if (!self) return;
      if (!good && self->notice) {
        self->notice("orvelta-lookupd: RDAP bootstrap not fetched from " +
                     RdapUrlText(self->source) + "; the copy in use stays\n");
      }
      // The timer is armed after every fetch, good or not, so a failed fetch also waits the full
      // period.
      self->timer.expires_after(self->period);
      self->timer.async_wait([weak](const boost::system::error_code& error) {
        auto again = weak.lock();
        if (!error && again) again->Fetch();
      });
    });
  }

  boost::asio::steady_timer timer;
  RdapFetcher& fetcher;
  std::shared_ptr<BootstrapKeeper> keeper;
  RdapUrl source;
  std::function<void(const std::string&)> notice;
  std::chrono::milliseconds period;
};

BootstrapRefresher::BootstrapRefresher(boost::asio::io_context& io, RdapFetcher& fetcher,
                                       std::shared_ptr<BootstrapKeeper> keeper, RdapUrl source,
                                       std::function<void(const std::string&)> notice,
                                       std::chrono::milliseconds period)
    : impl_(std::make_shared<Impl>(io, fetcher, std::move(keeper), std::move(source),
                                   std::move(notice), period)) {
  impl_->Fetch();
}

// Cancelling ends a pending wait with an error, so its handler does not fetch again.
BootstrapRefresher::~BootstrapRefresher() {
  boost::system::error_code ignored;
  impl_->timer.cancel();
}

}  // namespace orvelta
