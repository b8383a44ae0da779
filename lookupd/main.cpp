// orvelta-lookupd: Orvelta's own ping and whois service. Parses the flags, checks that
// an ICMP socket can be had, and serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lookupd/http/lookup_server.h"
#include "lookupd/logging/log_writer.h"
#include "lookupd/lookupd_options.h"
#include "lookupd/metrics/service_metrics.h"
#include "lookupd/ping/host_addresses.h"
#include "lookupd/rdap/bootstrap_keeper.h"
#include "lookupd/rdap/bootstrap_refresher.h"
#include "lookupd/rdap/https_rdap_fetcher.h"
#include "lookupd/rdap/owner_service.h"
#include "lookupd/whois/tcp_whois_transport.h"
#include "probes/linux_echo_prober.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

constexpr char kNoIcmpHelp[] =
    "orvelta-lookupd: no ICMP socket can be opened (neither datagram nor raw); ping\n"
    "  requests will answer 503. To fix, either let the service's group open ICMP\n"
    "  datagram sockets (sysctl net.ipv4.ping_group_range=\"0 2147483647\"), or give it\n"
    "  the raw-socket capability (AmbientCapabilities=CAP_NET_RAW in its unit, or\n"
    "  setcap cap_net_raw+ep on the binary).\n";

// Descriptors kept back from client connections: each worker may hold a whois or ICMP
// socket, and the service has a few of its own.
constexpr rlim_t kReservedDescriptors = 64;

// Raises the soft descriptor limit to the hard one, and answers how many connections
// fit under it, at most `wanted`.
int ConnectionsThatFit(int wanted, int workers) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  const rlim_t reserved = kReservedDescriptors + 2 * static_cast<rlim_t>(workers);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= reserved + static_cast<rlim_t>(wanted)) {
    return wanted;
  }
  return limit.rlim_cur > reserved + 1 ? static_cast<int>(limit.rlim_cur - reserved) : 1;
}

void WriteStderr(const std::string& text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvelta;
  LookupdOptionsParse parse =
      ParseLookupdOptions(std::vector<std::string>(argv + 1, argv + argc), ORVELTA_VERSION);
  if (!parse.options) {
    std::cout << parse.output;
    std::cerr << parse.error;
    return parse.exit_status;
  }
  const LookupdOptions& options = *parse.options;

  // Block the stop signals before any thread starts, so that only the waiter below
  // receives them; a broken client connection must not end the service.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  LinuxEchoProberSource probers;
  if (!probers.OpenProber()) WriteStderr(kNoIcmpHelp);

  HostAddresses host_addresses;
  PingService ping(probers, PingSettings{.public_only = options.public_only,
                                         .is_host_address = [&](const IpAddress& address) {
                                           return host_addresses.Holds(address);
                                         }});
  // Made only when asked for, so that a service without metrics counts nothing.
  std::optional<ServiceMetrics> metrics;
  if (options.metrics_listen) {
    std::vector<std::string> whois_servers = {options.whois_root.name};
    for (const WhoisServer& server : options.whois_allowed) whois_servers.push_back(server.name);
    metrics.emplace(whois_servers);
  }
  ServiceMetrics* const counted = metrics ? &*metrics : nullptr;
  TcpWhoisTransport whois_transport;
  WhoisAnswerCache whois_cache(options.whois_cache);
  WhoisService whois(whois_transport, options.whois_root, options.whois_allowed, &whois_cache,
                     counted, options.whois_limits);
  LogWriter log(STDERR_FILENO, options.log_bytes_per_minute, counted);
  LookupServer server(
      ping, whois,
      LookupServerSettings{
          .max_clients = options.max_clients,
          .requests_per_minute = options.requests_per_minute,
          .log = [&log](const RequestLogEntry& entry,
                        const std::string& client_key) { log.Write(entry, client_key); },
          .max_per_client = options.max_per_client,
          .prefix_requests_per_minute = options.prefix_requests_per_minute,
          .public_only = options.public_only,
          .max_connections = ConnectionsThatFit(options.max_connections, options.max_clients),
          .max_connections_per_client = options.max_connections_per_client,
          .ipv6_client_prefix = options.ipv6_client_prefix,
          .keep_alive_idle = std::chrono::seconds(options.keep_alive_seconds),
          .max_requests_per_connection = options.max_requests_per_connection,
          .trusted_proxies = options.trusted_proxies,
          .max_outstanding_pings = options.max_pings,
          .notice = WriteStderr,
          .metrics = counted});

  // RDAP for /owner: the bootstrap from local files, or kept in the state directory and
  // fetched at start and daily; with neither, every owner comes from whois, and the
  // service sends nothing to the registries' RDAP servers.
  std::unique_ptr<HttpsRdapFetcher> rdap_fetcher;
  auto bootstrap = std::make_shared<BootstrapKeeper>(options.rdap_state_dir);
  std::unique_ptr<BootstrapRefresher> refresher;
  if (!options.rdap_bootstrap_dir.empty() || !options.rdap_state_dir.empty()) {
    bool ca_loaded = true;
    rdap_fetcher =
        std::make_unique<HttpsRdapFetcher>(server.IoContext(), options.rdap_ca_file, &ca_loaded);
    if (!ca_loaded) {
      WriteStderr("orvelta-lookupd: cannot read CA file " + options.rdap_ca_file + "\n");
      return kExitFailure;
    }
    const std::string& folder =
        options.rdap_bootstrap_dir.empty() ? options.rdap_state_dir : options.rdap_bootstrap_dir;
    if (!bootstrap->LoadFolder(folder) && !options.rdap_bootstrap_dir.empty()) {
      WriteStderr("orvelta-lookupd: no RDAP bootstrap file reads in " + folder +
                  "; owners come from whois\n");
    }
    if (options.rdap_bootstrap_dir.empty()) {
      refresher = std::make_unique<BootstrapRefresher>(server.IoContext(), *rdap_fetcher, bootstrap,
                                                       *ParseRdapUrl(options.rdap_bootstrap_url),
                                                       WriteStderr);
    }
  }
  OwnerService owner(
      rdap_fetcher.get(), [bootstrap] { return bootstrap->Current(); }, whois,
      [&server](std::function<void()> job) { server.RunBlocking(std::move(job)); },
      options.whois_cache);
  server.SetOwner(&owner);

  for (const ListenAddress& listen : options.listen) {
    ListenAddress bound = listen;
    bound.port = server.Bind(listen.host, listen.port);
    if (bound.port == 0) {
      WriteStderr("orvelta-lookupd: cannot listen on " + ListenAddressText(listen) + "\n");
      return kExitFailure;
    }
    WriteStderr("orvelta-lookupd: listening on " + ListenAddressText(bound) +
                (options.public_only ? " (public)" : "") + "\n");
  }

  if (options.metrics_listen) {
    ListenAddress bound = *options.metrics_listen;
    bound.port = server.BindMetrics(bound.host, bound.port);
    if (bound.port == 0) {
      WriteStderr("orvelta-lookupd: cannot serve metrics on " +
                  ListenAddressText(*options.metrics_listen) + "\n");
      return kExitFailure;
    }
    // Worded apart from "listening on", which wrappers read as the public address.
    WriteStderr("orvelta-lookupd: metrics on " + ListenAddressText(bound) + kMetricsPath + "\n");
  }

  std::thread stopper([&] {
    int received = 0;
    sigwait(&stop_signals, &received);
    WriteStderr("orvelta-lookupd: stopping\n");
    server.Stop();
  });
  bool served = server.Serve();
  // Serve() only returns early on failure; wake the waiter so it can be joined.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  // Whois exchanges still under way end now, while the sessions waiting for them exist.
  whois_transport.Shutdown();
  return served ? kExitOk : kExitFailure;
}
