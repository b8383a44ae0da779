/*
 * Turns the service's command line into LookupdOptions with CLI11. Each option is declared with
 * its help text, range and text check; texts such as listen addresses, whois servers, budgets and
 * shares are checked during parsing by the same functions that convert them afterwards. Once
 * parsing succeeds, those functions are run again to turn the checked strings into typed values,
 * and values that depend on other options are filled in. Help, version and usage errors never
 * print directly: CLI11's output is captured and returned with an exit status for the caller to
 * act on. ParseListenAddress and ListenAddressText convert between HOST:PORT text and
 * ListenAddress in both directions.
 */
#include "lookupd/lookupd_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <sstream>

#include "lookupd/admission/rate_limiter.h"
#include "registry/rdap_url.h"

namespace orvelta {
namespace {

// Exit status for any usage error; every nonzero code CLI11 chooses is mapped to it, while help
// and version keep 0.
constexpr int kExitUsage = 2;

constexpr char kDescription[] =
    "Answers Orvelta's ping and whois requests over HTTP:\n"
    "  GET /co/Ping.vbs.asp?addr=A&count=C&timeout=T&size=S&ttl=L\n"
    "  GET /whois/whois.php?InputQuery=A&InputServer=--automatic--\n"
    "  GET /healthz (\"ok\" while serving, for load balancers)";
constexpr char kFooter[] =
    "A SERVER is NAME, NAME:PORT or NAME=HOST:PORT: NAME is what a referral must say and picks "
    "the query form, HOST:PORT is where to connect (port 43 unless given).\n\n"
    "Clients are shared out by key: an IPv4 address, or an IPv6 prefix (--ipv6-prefix).\n\n"
    "Pinging needs an ICMP socket: allow the service's group in net.ipv4.ping_group_range, or "
    "give it the CAP_NET_RAW capability.";

// Reads a whole decimal int or nothing. "8080" gives 8080, while "80x" fails because from_chars
// stops before the end. Text too large for an int fails with result_out_of_range. A leading minus
// is accepted, so "-1" gives -1 and callers check the range themselves.
std::optional<int> Number(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

// CLI11 writes each validator's description after the option's type name, and a range
// describes itself with the type again ("INT:INT in [1 - 1024]"): the range's words
// become the type name, and the check itself adds none.
CLI::Option* WithRange(CLI::Option* option, CLI::Range range) {
  // The range's own description, such as "INT in [1 - 1024]", becomes the type name. The check is
  // then added with an empty description, so help does not show the range twice.
  const std::string label = range.get_description();
  return option->type_name(label)->check(range.description(""));
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  auto port = Number(std::string_view(text).substr(colon + 1));
  // Number accepts a minus sign, so negative ports are refused here together with values above
  // 65535.
  if (!port || *port < 0 || *port > 65535) return std::nullopt;
  std::string host = text.substr(0, colon);
  // A bracketed host must close its bracket and hold at least one character: "[]:80" is refused.
  // The brackets are stripped, so "[::]:0" gives host "::" and port 0.
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || host.size() < 3) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":[]") != std::string::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  if (host.find_first_of(" \t/") != std::string::npos) return std::nullopt;
  return ListenAddress{host, static_cast<std::uint16_t>(*port)};
}

std::string ListenAddressText(const ListenAddress& address) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

LookupdOptionsParse ParseLookupdOptions(const std::vector<std::string>& args,
                                        const std::string& version) {
  // The second argument is the program name shown in CLI11's usage line.
  CLI::App app(kDescription, "orvelta-lookupd");
  app.footer(kFooter);
  app.set_version_flag("--version", "orvelta-lookupd " + version);
  LookupdOptions options;
  options.requests_per_minute = kDefaultRequestsPerMinute;
  // The vector is preset to the default address; the values given with --listen fill it when the
  // option appears.
  std::vector<std::string> listen = {kDefaultListen};
  // A CLI11 validator passes on an empty returned string and fails with any other text. The empty
  // description adds nothing to the help line.
  const CLI::Validator kListenAddressCheck(
      [](std::string& value) -> std::string {
        return ParseListenAddress(value) ? "" : "not HOST:PORT or [IPV6]:PORT: " + value;
      },
      "");
  std::string root = kDefaultWhoisRoot;
  std::string allowed = kDefaultWhoisAllowList;
  // A flag given again wins, as the service's wrappers and tests expect; --listen adds up.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  // Overrides the TakeLast default so that every --listen is kept. allow_extra_args(false) makes
  // each occurrence take exactly one value.
  app.add_option("--listen", listen,
                 "Where to listen, HOST:PORT or [IPV6]:PORT; may be given more than once. Port "
                 "0 picks a free one, printed at start. An IPv6 address takes IPv6 only")
      ->type_name("HOST:PORT")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->capture_default_str()
      ->check(kListenAddressCheck);
  std::string metrics_listen;
  app.add_option("--metrics-listen", metrics_listen,
                 "Serve Prometheus metrics at /metrics on this HOST:PORT, a listener of its own "
                 "(never the public one); off unless given. Port 0 picks a free one, printed at "
                 "start")
      ->type_name("HOST:PORT")
      ->check(kListenAddressCheck);
  // The text is only checked here; it is converted by ParseWhoisServer after parsing.
  app.add_option("--whois-root", root, "The whois server asked first")
      ->type_name("SERVER")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            return ParseWhoisServer(value) ? "" : "not a whois server: " + value;
          },
          ""));
  app.add_option("--whois-allow", allowed,
                 "Comma-separated servers a referral, the root's or a registry's, may lead to "
                 "(default the five regional registries)")
      ->type_name("LIST")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            return ParseWhoisServerList(value) ? "" : "not a list of whois servers: " + value;
          },
          ""));
  app.add_flag("--public", options.public_only,
               "Answer \"Bad destination\" for every address the IANA special-purpose "
               "registries do not call globally reachable (loopback, private, shared, "
               "documentation, benchmarking, reserved...), for multicast, and for this host's "
               "own addresses; rate-limit loopback clients too. Use it on a service exposed "
               "to the internet");
  // WithRange turns the CLI::Range into the type name shown in help, so the allowed span appears
  // there.
  WithRange(
      app.add_option("--max-clients", options.max_clients,
                     "Pings worked on at once by threads, where no ICMP socket could be opened "
                     "(whois and other pings hold no thread); a request waits a few seconds "
                     "for its turn, then gets 503"),
      CLI::Range(1, kMostClients))
      ->capture_default_str();
  WithRange(
      app.add_option("--max-per-client", options.max_per_client,
                     "Of those, of the whois requests under way and of the outstanding pings, how "
                     "many one client may hold, and "
                     "how many more it may have waiting; past that 429 with Retry-After"),
      CLI::Range(1, kMostClients))
      ->capture_default_str();
  WithRange(
      app.add_option("--max-pings", options.max_pings,
                     "Pings outstanding at once; a waiting ping holds no thread. A request waits "
                     "a few seconds for its turn, then gets 503"),
      CLI::Range(1, kMostOutstandingPings))
      ->capture_default_str();
  WithRange(
      app.add_option("--rate-limit", options.requests_per_minute,
                     "Requests per minute per client, as a burst then refilled steadily; 0 turns "
                     "it off; more get 429. A ping is charged one request for each echo it may "
                     "send and one for each second it may wait (count x timeout), once it is "
                     "admitted. Loopback clients are exempt "
                     "unless --public is given"),
      CLI::Range(0, 1'000'000))
      ->capture_default_str();
  // The option pointer is kept, and no default string is captured, because the default depends on
  // --rate-limit and is computed once parsing is done.
  auto* prefix_rate = WithRange(
      app.add_option("--prefix-rate-limit", options.prefix_requests_per_minute,
                     "Requests per minute shared by all clients in one /24 (IPv4) or /48 (IPv6), "
                     "charged as --rate-limit is and beside it, so that rotating through "
                     "addresses gains nothing; 0 turns it off (default 8 x --rate-limit)"),
      CLI::Range(0, 100'000'000));
  WithRange(
      app.add_option("--max-connections", options.max_connections,
                     "Connections open at once; past it, the one that has waited longest for its "
                     "request header is closed to let a new one in (limited by the descriptors "
                     "the service may open)"),
      CLI::Range(1, kMostConnections))
      ->capture_default_str();
  WithRange(app.add_option("--max-connections-per-client", options.max_connections_per_client,
                           "Connections one client may hold open; more get 429"),
            CLI::Range(1, kMostConnections))
      ->capture_default_str();
  WithRange(app.add_option("--keep-alive-seconds", options.keep_alive_seconds,
                           "How long a connection is kept open for another request (HTTP/1.1 "
                           "keep-alive); it stays counted against its client's connections, and "
                           "an idle one is the first closed when connections run short. 0 closes "
                           "each connection after its answer"),
            CLI::Range(0, 3600))
      ->capture_default_str();
  WithRange(app.add_option("--max-requests-per-connection", options.max_requests_per_connection,
                           "Requests one kept-alive connection may carry; the last answer closes "
                           "it"),
            CLI::Range(1, 1'000'000))
      ->capture_default_str();
  WithRange(
      app.add_option("--ipv6-prefix", options.ipv6_client_prefix,
                     "The prefix length an IPv6 client is known by: one user is given a whole /64"),
      CLI::Range(1, 128))
      ->capture_default_str();
  WithRange(
      app.add_option("--log-bytes-per-minute", options.log_bytes_per_minute,
                     "At most this much log a minute; refusals of one status from one client are "
                     "summed up after the first few lines a minute"),
      CLI::Range(std::size_t{4096}, std::size_t{1} << 40))
      ->capture_default_str();
  std::vector<std::string> proxies;
  app.add_option("--rdap-bootstrap-dir", options.rdap_bootstrap_dir,
                 "A folder holding RDAP bootstrap files (ipv4.json, ipv6.json, asn.json); "
                 "used as they are, never fetched")
      ->check(CLI::ExistingDirectory);
  app.add_option("--rdap-state-dir", options.rdap_state_dir,
                 "Where the RDAP bootstrap fetched at start and daily is kept (the unit's "
                 "state directory); without it or --rdap-bootstrap-dir, /owner reads whois only")
      ->check(CLI::ExistingDirectory);
  app.add_option("--rdap-bootstrap-url", options.rdap_bootstrap_url,
                 "The https folder the bootstrap files are fetched from")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            return ParseRdapUrl(value) ? "" : "not an https URL: " + value;
          },
          "URL", "https URL"))
      ->capture_default_str();
  app.add_option("--rdap-ca-file", options.rdap_ca_file,
                 "A PEM file of CAs trusted for RDAP besides the system's")
      ->check(CLI::ExistingFile);
  app.add_option("--trusted-proxy", proxies,
                 "A load balancer in front (an address; may be given more than once): its "
                 "requests are shared out, rate-limited and logged by the client the last "
                 "X-Forwarded-For entry names. Raise --max-connections-per-client for it")
      ->type_name("ADDRESS")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            return IsIpAddress(value) ? "" : "not an IP address: " + value;
          },
          ""));
  WithRange(
      app.add_option("--whois-cache-entries", options.whois_cache.max_entries,
                     "Whois answers kept, per address; 0 in any of the three turns keeping off"),
      CLI::Range(std::size_t{0}, std::size_t{10'000'000}))
      ->capture_default_str();
  std::size_t cache_mib = options.whois_cache.max_bytes >> 20;
  WithRange(app.add_option("--whois-cache-mib", cache_mib, "Memory for kept whois answers, in MiB"),
            CLI::Range(std::size_t{0}, std::size_t{64 * 1024}))
      ->capture_default_str();
  // Seconds pass through an int for the option, and the ttl is rebuilt from it after parsing.
  auto cache_seconds = static_cast<int>(options.whois_cache.ttl.count());
  WithRange(
      app.add_option("--whois-cache-seconds", cache_seconds, "How long a whois answer is kept"),
      CLI::Range(0, 7 * 24 * 3600))
      ->capture_default_str();

  // Each NAME=COUNT is checked here and split after parsing; a later entry for the same NAME
  // overwrites an earlier one in the per_minute map.
  std::vector<std::string> budgets;
  app.add_option("--registry-budget", budgets,
                 "Questions per minute a registry may be asked by all the instances together, "
                 "NAME=COUNT (may be given more than once; 0: no limit). Default " +
                     std::to_string(kDefaultRegistryQueriesPerMinute) + " each, " +
                     std::to_string(kStrictRegistryQueriesPerMinute) + " for " + kStrictRegistry +
                     ". Past it a request waits up to " +
                     std::to_string(kDefaultRegistryBudgetWait.count() / 1000) +
                     " s, then gets 429 with Retry-After")
      ->type_name("NAME=COUNT")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            return ParseRegistryBudget(value) ? "" : "not NAME=COUNT: " + value;
          },
          ""));
  std::string share = "1/1";
  app.add_option("--registry-share", share,
                 "The part of each registry's budget this instance spends: 1/3 for one of three "
                 "instances behind a load balancer, so that the farm stays within it")
      ->type_name("PART/OF")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            return ParseRegistryShare(value) ? "" : "not a share such as 1/3: " + value;
          },
          ""));
  // Zero means --instances was not given; its range forces any given value to be at least 1. It
  // cannot be combined with --registry-share.
  int instances = 0;
  WithRange(app.add_option("--instances", instances,
                           "Instances sharing the registries; the same as --registry-share 1/N"),
            CLI::Range(1, 1000))
      ->excludes("--registry-share");
  WithRange(app.add_option("--registry-in-flight", options.whois_limits.in_flight,
                           "Exchanges with one registry under way at once; more wait their "
                           "turn, taken in turn by client"),
            CLI::Range(1, 4096))
      ->capture_default_str();

  LookupdOptionsParse parse;
  std::ostringstream out, err;
  try {
    // CLI11's vector overload takes arguments from the back, so they are handed over reversed in
    // order to be read in their given order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // app.exit writes help or version text to out and error messages to err. It returns 0 for help
    // and version, and any other value becomes kExitUsage.
    const int status = app.exit(error, out, err);
    parse.exit_status = status == 0 ? 0 : kExitUsage;
    parse.output = out.str();
    parse.error = err.str();
    return parse;
  }
  // count() is 0 when --prefix-rate-limit was absent; the default then scales --rate-limit, so
  // "--rate-limit 0" turns the prefix limit off as well.
  if (prefix_rate->count() == 0) {
    options.prefix_requests_per_minute = kDefaultPrefixBudgetFactor * options.requests_per_minute;
  }
  // Each given text has already passed kListenAddressCheck during parsing, so the dereference
  // relies on that check having run.
  for (const std::string& text : listen) options.listen.push_back(*ParseListenAddress(text));
  if (!metrics_listen.empty()) options.metrics_listen = ParseListenAddress(metrics_listen);
  options.whois_cache.max_bytes = cache_mib << 20;
  options.whois_cache.ttl = std::chrono::seconds(cache_seconds);
  for (const std::string& proxy : proxies)
    options.trusted_proxies.push_back(ClientAddressText(proxy));
  options.whois_root = *ParseWhoisServer(root);
  options.whois_allowed = *ParseWhoisServerList(allowed);
  // The default applies to every registry; explicit NAME=COUNT entries then override it name by
  // name.
  options.whois_limits.budget.default_per_minute = kDefaultRegistryQueriesPerMinute;
  for (const std::string& budget : budgets) {
    auto [name, count] = *ParseRegistryBudget(budget);
    options.whois_limits.budget.per_minute[name] = count;
  }
  // --instances N stands for a share of 1/N. Without it, the checked --registry-share text is
  // used, "1/1" by default.
  options.whois_limits.budget.share =
      instances > 0 ? RegistryShare{1, instances} : *ParseRegistryShare(share);
  parse.options = std::move(options);
  return parse;
}

}  // namespace orvelta
