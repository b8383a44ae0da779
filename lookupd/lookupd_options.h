// The service's command line, read with CLI11 as orvelta-check's is: where it listens
// (one or more addresses), which whois servers it may ask, its bounds and its log.
// Usage errors are CLI11's, with exit status 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lookupd/admission/client_key.h"
#include "lookupd/admission/connection_table.h"
#include "lookupd/admission/fair_slots.h"
#include "lookupd/logging/log_budget.h"
#include "lookupd/ping/ping_service.h"
#include "lookupd/whois/whois_answer_cache.h"
#include "lookupd/whois/whois_server.h"
#include "lookupd/whois/whois_service.h"

namespace orvelta {

inline constexpr char kDefaultListen[] = "127.0.0.1:8780";
inline constexpr int kMostClients = 1024;
inline constexpr int kMostConnections = 1'000'000;

struct ListenAddress {
  std::string host;        // an address or a name; IPv6 without brackets
  std::uint16_t port = 0;  // 0 picks a free port
};

// "127.0.0.1:8780", "[::1]:8780", "[::]:8780", "localhost:8780"; nullopt otherwise.
std::optional<ListenAddress> ParseListenAddress(const std::string& text);
// "127.0.0.1:8780", "[::1]:8780": as ParseListenAddress reads it.
std::string ListenAddressText(const ListenAddress& address);

struct LookupdOptions {
  std::vector<ListenAddress> listen;
  WhoisServer whois_root;
  std::vector<WhoisServer> whois_allowed;
  bool public_only = false;
  int max_clients = kDefaultMaxClients;         // requests worked on at once
  int max_per_client = kDefaultMaxPerClient;    // of those, from one client
  int max_pings = kDefaultMaxOutstandingPings;  // pings outstanding at once
  int requests_per_minute = 60;                 // per client; 0 means no limit
  // Per covering prefix (/24, /48); unless given, kDefaultPrefixBudgetFactor clients' worth.
  int prefix_requests_per_minute = 60 * 8;
  int max_connections = kDefaultMaxConnections;
  int max_connections_per_client = kDefaultMaxConnectionsPerClient;
  int ipv6_client_prefix = kDefaultIpv6ClientPrefix;
  int keep_alive_seconds = 5;  // idle time between requests; 0 closes after each answer
  int max_requests_per_connection = 100;
  std::size_t log_bytes_per_minute = kDefaultLogBytesPerMinute;
  WhoisCacheSettings whois_cache;
  // Each registry's budget and exchanges in flight.
  WhoisLimits whois_limits;
  std::vector<std::string> trusted_proxies;  // addresses, in the log's form
  // Where /metrics is served, apart from the public listener; none by default.
  std::optional<ListenAddress> metrics_listen;
  // Where the RDAP bootstrap files (ipv4.json, ipv6.json, asn.json) are read from at
  // start, never fetched; overrides the state directory's copy.
  std::string rdap_bootstrap_dir;
  // Where the last good fetched bootstrap is kept; given, the files are fetched from
  // rdap_bootstrap_url at start and daily. With neither folder: no RDAP, whois only.
  std::string rdap_state_dir;
  std::string rdap_bootstrap_url = "https://data.iana.org/rdap/";
  // A PEM file of CAs the RDAP client trusts besides the system's.
  std::string rdap_ca_file;
};

struct LookupdOptionsParse {
  std::optional<LookupdOptions> options;  // empty: exit at once with exit_status
  int exit_status = 0;                    // 0 after --help or --version, 2 on a usage error
  std::string output;                     // --help or --version text, for stdout
  std::string error;                      // the usage error, for stderr
};

// `args` without the program name.
LookupdOptionsParse ParseLookupdOptions(const std::vector<std::string>& args,
                                        const std::string& version = "unknown");

}  // namespace orvelta
