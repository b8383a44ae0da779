// The HTTP layer: accepts connections on a few I/O threads, reads each request under
// hard limits, and hands it to its endpoint. Whois goes on in the whois transport's
// callbacks and pings on the I/O threads themselves (async_pinger.h), neither holding a
// thread; only a ping with no pinger set up takes a worker of the pool. Everything is shared
// out by client key (an IPv4 address, an IPv6 /64; see client_key.h). Bounds, all per request or
// per client key:
//   - the header is at most kMaxHeaderBytes (more gets 431); a request with a body or
//     any Transfer-Encoding, with two Host headers or with a folded header line gets 400;
//   - the whole header must arrive within kRequestDeadline of the accept, and the answer
//     must be taken within kWriteDeadline; a connection is kept alive (HTTP/1.1) for
//     at most max_requests_per_connection requests, idle at most keep_alive_idle between
//     them, and stays counted against its client's connections meanwhile;
//   - open connections are capped overall and per client; at the overall cap the
//     connection that has waited longest for a header is closed to let a new one in, or
//     else one of the client holding the most (connection_table.h);
//   - the workers, the places for whois requests and those for outstanding pings, are
//     granted in turn across clients (fair queuing), at most max_per_client of each to one
//     client; a request waits at most queue_wait for one (503);
//   - some of each are kept for clients that hold none (fair_slots.h);
//   - the rate limit (429) is per client and per covering prefix (rate_limiter.h); it
//     charges a ping for its echoes and its wait, and any request only once it is
//     admitted to a worker or a ping place.
// It logs one line per request, refused ones included, through a budget (log_budget.h).
// Everything it answers comes from the services; it only moves text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lookupd/admission/admission_desk.h"
#include "lookupd/admission/client_key.h"
#include "lookupd/logging/request_log.h"
#include "lookupd/metrics/service_metrics.h"
#include "lookupd/ping/ping_service.h"
#include "lookupd/rdap/owner_service.h"
#include "lookupd/whois/whois_service.h"
#include "wire/service_contract.h"

namespace boost::asio {
class io_context;
}

namespace orvelta {

// Two 8 KiB buffers' worth, as a web server would allow; the app's requests take ~200 B.
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::chrono::seconds kRequestDeadline{10};
inline constexpr std::chrono::seconds kWriteDeadline{10};
// How long a request may wait for its turn at a worker before it gets 503.
inline constexpr std::chrono::seconds kDefaultQueueWait{3};
inline constexpr std::chrono::seconds kDefaultKeepAliveIdle{5};
inline constexpr int kDefaultMaxRequestsPerConnection = 100;

struct LookupServerSettings {
  int max_clients;          // requests worked on at once (worker threads)
  int requests_per_minute;  // per client; more get 429; 0 means no limit
  // Receives each finished request and its client key; the service's LogWriter.
  std::function<void(const RequestLogEntry&, const std::string&)> log;
  int max_per_client = kDefaultMaxPerClient;  // of max_clients, per client
  // Per covering prefix (client_key.h), beside each client's own; 0 means none.
  int prefix_requests_per_minute = 0;
  // Loopback clients are rate-limited only when the service is public.
  bool public_only = false;
  int max_connections = kDefaultMaxConnections;
  int max_connections_per_client = kDefaultMaxConnectionsPerClient;
  int ipv6_client_prefix = kDefaultIpv6ClientPrefix;
  std::chrono::milliseconds queue_wait = kDefaultQueueWait;
  // How long a kept-alive connection may idle between requests; 0 closes each after one.
  std::chrono::milliseconds keep_alive_idle = kDefaultKeepAliveIdle;
  // Requests one connection may carry; the last answer says "Connection: close".
  int max_requests_per_connection = kDefaultMaxRequestsPerConnection;
  // Load balancers in front, by address in the log's form: a request from one of them
  // is shared out, rate-limited and logged by the client its X-Forwarded-For names.
  std::vector<std::string> trusted_proxies;
  // Pings outstanding at once, sent on the I/O threads through one shared ICMP socket per
  // family. 0 sends each ping through the ping service's prober on a worker instead.
  int max_outstanding_pings = 0;
  // Receives what the service has to say about itself at start, a line at a time, such
  // as an ICMP receive buffer smaller than it asked for; the service's stderr.
  std::function<void(const std::string&)> notice;
  // Counts every request, refusal and ping; served by BindMetrics' listener. May be null.
  ServiceMetrics* metrics = nullptr;
};

class LookupServer {
 public:
  LookupServer(PingService& ping, WhoisService& whois, LookupServerSettings settings);
  ~LookupServer();
  LookupServer(const LookupServer&) = delete;
  LookupServer& operator=(const LookupServer&) = delete;

  // Binds one more listening socket; answers the port bound (a free one for port 0), or
  // 0 when the address cannot be bound. An IPv6 socket takes IPv6 only, so that "[::]"
  // and "0.0.0.0" on one port can both be given.
  std::uint16_t Bind(const std::string& host, std::uint16_t port);
  // Binds a listener of its own that serves the settings' metrics at /metrics and nothing
  // else; answers as Bind does. Needs settings.metrics.
  std::uint16_t BindMetrics(const std::string& host, std::uint16_t port);
  // The I/O threads' context, for work that waits on peers without holding a worker
  // (the RDAP fetcher); valid for the server's life.
  boost::asio::io_context& IoContext();
  // Runs `job` on a worker thread; for blocking work an asynchronous endpoint falls back to.
  void RunBlocking(std::function<void()> job);
  // Serves /owner through `owner` (set before Serve()); without it /owner is not found.
  void SetOwner(OwnerEndpoint* owner);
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
