// The HTTP layer: accepts connections on a few I/O threads, reads each request under
// hard limits, and hands the ping and whois work to a pool of worker threads, since both
// block (on ICMP, on port 43). Bounds, all per request or per client address:
//   - the header is at most kMaxHeaderBytes (more gets 431), no body is taken (413);
//   - the whole header must arrive within kRequestDeadline of the accept, and the answer
//     must be taken within kWriteDeadline; one request per connection;
//   - open connections are capped overall and per client address, so idle and slow
//     clients cost a socket and a few KiB each and cannot starve the others;
//   - the workers are capped overall (503) and per client address (429, Retry-After);
//   - the rate limit charges a ping by the time it may hold a worker (429).
// It logs one line per request, refused ones included. Everything it answers comes from
// the services; it only moves text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lookupd/client_slots.h"
#include "lookupd/ping_service.h"
#include "lookupd/whois_service.h"
#include "wire/service_contract.h"

namespace orvelta {

// Two 8 KiB buffers' worth, as a web server would allow; the app's requests take ~200 B.
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::chrono::seconds kRequestDeadline{10};
inline constexpr std::chrono::seconds kWriteDeadline{10};
inline constexpr int kDefaultMaxConnections = 2048;
inline constexpr int kDefaultMaxConnectionsPerClient = 64;

struct LookupServerSettings {
  int max_clients;          // requests worked on at once (worker threads); more get 503
  int requests_per_minute;  // per client address; more get 429; 0 means no limit
  // Receives each finished log line; stderr in the service.
  std::function<void(const std::string&)> log;
  int max_per_client = kDefaultMaxPerClient;  // of max_clients, per client address
  // Loopback clients are rate-limited only when the service is public.
  bool public_only = false;
  int max_connections = kDefaultMaxConnections;
  int max_connections_per_client = kDefaultMaxConnectionsPerClient;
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
  // Serves until Stop(); false when it could not serve at all. Returns once the workers
  // have finished what they were doing.
  bool Serve();
  // Safe from any thread, also before Serve() has got going; Serve() returns soon after.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvelta
