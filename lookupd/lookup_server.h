// The HTTP glue: routes the two endpoints to the ping and whois services through the
// per-client rate limit and the bound on requests served at once, and logs one line per
// request. Everything it decides comes from the services; it only moves text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lookupd/ping_service.h"
#include "lookupd/whois_service.h"

namespace orvelta {

inline constexpr char kPingPath[] = "/co/Ping.vbs.asp";
inline constexpr char kWhoisPath[] = "/whois/whois.php";

struct LookupServerSettings {
  int max_clients;          // requests served at once; more get 503
  int requests_per_minute;  // per client address; more get 429; 0 means no limit
  // Receives each finished log line; stderr in the service.
  std::function<void(const std::string&)> log;
};

class LookupServer {
 public:
  LookupServer(PingService& ping, WhoisService& whois, LookupServerSettings settings);
  ~LookupServer();
  LookupServer(const LookupServer&) = delete;
  LookupServer& operator=(const LookupServer&) = delete;

  // Binds the listening socket; answers the port bound (a free one for port 0), or 0
  // when the address cannot be bound.
  std::uint16_t Bind(const std::string& host, std::uint16_t port);
  // Serves until Stop(); false when it could not serve at all.
  bool Serve();
  // Safe from any thread, also before Serve() has got going; Serve() returns soon after.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvelta
