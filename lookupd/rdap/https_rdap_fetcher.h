// The real RDAP exchange: HTTPS with Boost.Beast over OpenSSL, the server's certificate
// checked against the system's trusted roots (and an extra CA file, when given) and the
// host name asked. One deadline covers the whole exchange, from resolving the name to
// the last byte, as whois's read time-out does; the body is capped at kRdapAnswerCap.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lookupd/rdap/rdap_fetcher.h"

namespace boost::asio {
class io_context;
}

namespace orvelta {

inline constexpr std::chrono::milliseconds kRdapExchangeTimeout{10'000};

class HttpsRdapFetcher final : public RdapFetcher {
 public:
  // `extra_ca_file`: a PEM file of CAs trusted besides the system's; empty for none.
  // Answers false in `ok` when that file cannot be read.
  HttpsRdapFetcher(boost::asio::io_context& io, const std::string& extra_ca_file, bool* ok,
                   std::chrono::milliseconds timeout = kRdapExchangeTimeout);
  ~HttpsRdapFetcher() override;
  void Fetch(const RdapUrl& url, Done done) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvelta
