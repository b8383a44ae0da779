// orvelta-lookupd: Orvelta's own ping and whois service. Parses the flags, checks that
// an ICMP socket can be had, and serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lookupd/lookup_server.h"
#include "lookupd/lookupd_options.h"
#include "lookupd/tcp_whois_transport.h"
#include "probes/linux_echo_prober.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kNoIcmpHelp[] =
    "orvelta-lookupd: no ICMP socket can be opened (neither datagram nor raw); ping\n"
    "  requests will answer 503. To fix, either let the service's group open ICMP\n"
    "  datagram sockets (sysctl net.ipv4.ping_group_range=\"0 2147483647\"), or give it\n"
    "  the raw-socket capability (AmbientCapabilities=CAP_NET_RAW in its unit, or\n"
    "  setcap cap_net_raw+ep on the binary).\n";

void WriteStderr(const std::string& text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvelta;
  LookupdOptionsParse parse = ParseLookupdOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parse.options) {
    std::cerr << "orvelta-lookupd: " << parse.error << "\n";
    return kExitUsage;
  }
  const LookupdOptions& options = *parse.options;
  if (options.help) {
    std::cout << kLookupdUsage;
    return kExitOk;
  }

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

  PingService ping(probers, PingSettings{.public_only = options.public_only});
  TcpWhoisTransport whois_transport;
  WhoisService whois(whois_transport, options.whois_root, options.whois_allowed);
  LookupServer server(ping, whois,
                      LookupServerSettings{.max_clients = options.max_clients,
                                           .requests_per_minute = options.requests_per_minute,
                                           .log = WriteStderr});

  std::uint16_t port = server.Bind(options.listen_host, options.listen_port);
  if (port == 0) {
    WriteStderr("orvelta-lookupd: cannot listen on " + options.listen_host + ":" +
                std::to_string(options.listen_port) + "\n");
    return kExitFailure;
  }
  WriteStderr("orvelta-lookupd: listening on " + options.listen_host + ":" + std::to_string(port) +
              (options.public_only ? " (public)" : "") + "\n");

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
  return served ? kExitOk : kExitFailure;
}
