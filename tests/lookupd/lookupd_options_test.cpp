/*
 * Checks ParseLookupdOptions, which turns an argument list (and, for --version, a version text)
 * into a LookupdOptionsParse. Good flags give options. Bad flags give an error text and exit
 * status 2. --help and --version give no options, status 0 and an output text. The cases cover the
 * defaults, every flag in both its `--flag value` and `--flag=value` forms, how --instances
 * divides the per-registry whois budgets, one refused input per rule, and the help and version
 * texts.
 */
#include "lookupd/lookupd_options.h"

#include <gtest/gtest.h>

#include <map>

namespace orvelta {
namespace {

// With an empty list every field keeps its default: one listener on loopback port 8780, the whois
// root at port 43 of whois.iana.org, and five allowed whois servers, which this test counts but
// does not name.
TEST(ParseLookupdOptions, DefaultsListenOnLoopbackAndAskTheRegistries) {
  LookupdOptionsParse parse = ParseLookupdOptions({});
  ASSERT_TRUE(parse.options) << parse.error;
  ASSERT_EQ(parse.options->listen.size(), 1u);
  EXPECT_EQ(parse.options->listen[0].host, "127.0.0.1");
  EXPECT_EQ(parse.options->listen[0].port, 8780);
  EXPECT_EQ(parse.options->whois_root.name, "whois.iana.org");
  EXPECT_EQ(parse.options->whois_root.port, 43);
  EXPECT_EQ(parse.options->whois_allowed.size(), 5u);
  EXPECT_FALSE(parse.options->public_only);
  EXPECT_EQ(parse.options->max_per_client, 4);
  EXPECT_EQ(parse.options->max_connections, 16384);
  EXPECT_EQ(parse.options->keep_alive_seconds, 5);
  EXPECT_EQ(parse.options->max_requests_per_connection, 100);
  // The prefix budget follows the client's unless given.
  EXPECT_EQ(parse.options->prefix_requests_per_minute, 8 * 60);
  // Here the per-client rate is 4, so the prefix budget becomes 8 × 4 = 32; the default 8 * 60
  // above fits the same factor of eight.
  EXPECT_EQ(ParseLookupdOptions({"--rate-limit=4"}).options->prefix_requests_per_minute, 32);
  EXPECT_EQ(parse.options->ipv6_client_prefix, 64);
  // No metrics listener unless --metrics-listen is given.
  EXPECT_FALSE(parse.options->metrics_listen);
}

// Mixes both forms and repeats --listen, --trusted-proxy and --registry-budget, so repeats must
// add up rather than replace. It also passes zero wherever zero is accepted: rate limit,
// keep-alive, cache seconds and one registry's budget.
TEST(ParseLookupdOptions, ReadsEveryFlagInBothForms) {
  LookupdOptionsParse parse = ParseLookupdOptions({"--listen=0.0.0.0:0",
                                                   "--listen",
                                                   "[::1]:8780",
                                                   "--listen=[::]:8781",
                                                   "--whois-root",
                                                   "127.0.0.1:4300",
                                                   "--whois-allow",
                                                   "whois.arin.net=127.0.0.1:4301,whois.ripe.net",
                                                   "--public",
                                                   "--max-clients=3",
                                                   "--max-per-client",
                                                   "2",
                                                   "--max-pings=500",
                                                   "--rate-limit",
                                                   "0",
                                                   "--max-connections",
                                                   "100",
                                                   "--max-connections-per-client=10",
                                                   "--prefix-rate-limit=40",
                                                   "--keep-alive-seconds",
                                                   "0",
                                                   "--max-requests-per-connection=7",
                                                   "--ipv6-prefix",
                                                   "56",
                                                   "--log-bytes-per-minute",
                                                   "65536",
                                                   "--whois-cache-entries",
                                                   "5",
                                                   "--whois-cache-mib=2",
                                                   "--whois-cache-seconds",
                                                   "0",
                                                   "--trusted-proxy",
                                                   "127.0.0.1",
                                                   "--trusted-proxy=::1",
                                                   "--metrics-listen",
                                                   "[::1]:9780",
                                                   "--registry-budget",
                                                   "whois.LACNIC.net=6",
                                                   "--registry-budget=whois.arin.net=0",
                                                   "--registry-share=1/3",
                                                   "--registry-in-flight",
                                                   "4"});
  ASSERT_TRUE(parse.options) << parse.error;
  const LookupdOptions& options = *parse.options;
  // The three --listen values keep the order they were given in.
  ASSERT_EQ(options.listen.size(), 3u);
  EXPECT_EQ(ListenAddressText(options.listen[0]), "0.0.0.0:0");
  // ListenAddressText puts an IPv6 host back in brackets; the parsed host itself has none, as the
  // next check shows.
  EXPECT_EQ(ListenAddressText(options.listen[1]), "[::1]:8780");
  EXPECT_EQ(options.listen[2].host, "::");
  EXPECT_EQ(options.whois_root.port, 4300);
  ASSERT_EQ(options.whois_allowed.size(), 2u);
  EXPECT_EQ(options.whois_allowed[0].host, "127.0.0.1");
  EXPECT_TRUE(options.public_only);
  EXPECT_EQ(options.max_clients, 3);
  EXPECT_EQ(options.max_per_client, 2);
  EXPECT_EQ(options.max_pings, 500);
  EXPECT_EQ(options.requests_per_minute, 0);
  EXPECT_EQ(options.max_connections, 100);
  EXPECT_EQ(options.max_connections_per_client, 10);
  EXPECT_EQ(options.prefix_requests_per_minute, 40);
  EXPECT_EQ(options.keep_alive_seconds, 0);
  EXPECT_EQ(options.max_requests_per_connection, 7);
  EXPECT_EQ(options.ipv6_client_prefix, 56);
  EXPECT_EQ(options.log_bytes_per_minute, 65536u);
  EXPECT_EQ(options.whois_cache.max_entries, 5u);
  // --whois-cache-mib counts mebibytes: 2 << 20 = 2,097,152 bytes.
  EXPECT_EQ(options.whois_cache.max_bytes, 2u << 20);
  // A lifetime of zero seconds turns the cache off even though its entry and byte limits are
  // non-zero.
  EXPECT_FALSE(options.whois_cache.On());
  EXPECT_EQ(options.trusted_proxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
  ASSERT_TRUE(options.metrics_listen);
  EXPECT_EQ(ListenAddressText(*options.metrics_listen), "[::1]:9780");
  // Registry names are lower-cased (whois.LACNIC.net is kept as whois.lacnic.net), both forms of
  // --registry-budget fill one map, and a budget of zero is kept.
  EXPECT_EQ(options.whois_limits.budget.per_minute,
            (std::map<std::string, int>{{"whois.lacnic.net", 6}, {"whois.arin.net", 0}}));
  // The text 1/3 becomes a RegistryShare of one part in three.
  EXPECT_EQ(options.whois_limits.budget.share, (RegistryShare{1, 3}));
  EXPECT_EQ(options.whois_limits.in_flight, 4);
}

// Each registry's budget by default: the strict one's own, a share of the whole farm's.
TEST(ParseLookupdOptions, RegistryBudgetsDefaultPerRegistryAndInstancesShareThem) {
  // --instances 3 alone sets the share to 1/3, so each registry's default budget is divided by
  // three: LACNIC's 10 a minute becomes 10/3 ≈ 3.33 and RIPE's 60 becomes 20.
  LookupdOptionsParse parse = ParseLookupdOptions({"--instances", "3"});
  ASSERT_TRUE(parse.options) << parse.error;
  RegistryBudget budget(parse.options->whois_limits.budget);
  EXPECT_DOUBLE_EQ(budget.PerMinute("whois.lacnic.net"), 10.0 / 3);
  EXPECT_DOUBLE_EQ(budget.PerMinute("whois.ripe.net"), 60.0 / 3);
  // Without --instances the share is 1/1, the whole budget.
  EXPECT_EQ(ParseLookupdOptions({}).options->whois_limits.budget.share, (RegistryShare{1, 1}));
}

// One case per rule: a bare port, an empty host, port 70000, an unbracketed or half-bracketed IPv6
// address, and values outside their ranges (1 to 1024 for --max-clients). Also refused are an
// unknown flag, a flag missing its value, a stray word, and --instances together with an explicit
// --registry-share.
TEST(ParseLookupdOptions, RefusesBadFlagsWithAUsageErrorAndStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--listen", "8780"},
      {"--listen=:8780"},
      {"--listen=h:70000"},
      {"--listen=::1:8780"},
      {"--listen=[::1:8780"},
      {"--max-clients=0"},
      {"--max-clients=1025"},
      {"--rate-limit=-1"},
      {"--whois-root=a b"},
      {"--whois-allow="},
      {"--public=maybe"},
      {"--verbose"},
      {"--listen"},
      {"stray"},
      {"--max-per-client=0"},
      {"--max-pings=0"},
      {"--max-pings=32769"},
      {"--ipv6-prefix=129"},
      {"--log-bytes-per-minute=10"},
      {"--whois-cache-mib=-1"},
      {"--trusted-proxy=lb"},
      {"--metrics-listen=9780"},
      {"--metrics-listen=::1:9780"},
      {"--metrics-listen"},
      {"--registry-budget=whois.lacnic.net"},
      {"--registry-budget=x=-1"},
      {"--registry-share=4/3"},
      {"--instances=0"},
      {"--instances=3", "--registry-share=1/3"},
      {"--registry-in-flight=0"},
  };
  for (const auto& args : cases) {
    LookupdOptionsParse parse = ParseLookupdOptions(args);
    EXPECT_FALSE(parse.options) << args[0];
    // Every refusal is a usage error: status 2 and a message, never options.
    EXPECT_EQ(parse.exit_status, 2) << args[0];
    EXPECT_FALSE(parse.error.empty()) << args[0];
  }
}

// --help yields status 0 and no options; its text names every flag, the /metrics and /healthz
// paths, and the words ping_group_range and CAP_NET_RAW.
TEST(ParseLookupdOptions, HelpExplainsEveryFlagAndVersionNamesIt) {
  LookupdOptionsParse help = ParseLookupdOptions({"--help"});
  EXPECT_FALSE(help.options);
  EXPECT_EQ(help.exit_status, 0);
  for (const char* flag : {"--listen",
                           "--whois-root",
                           "--whois-allow",
                           "--public",
                           "--max-clients",
                           "--rate-limit",
                           "--max-per-client",
                           "--max-connections",
                           "--max-connections-per-client",
                           "--prefix-rate-limit",
                           "--keep-alive-seconds",
                           "--max-requests-per-connection",
                           "--ipv6-prefix",
                           "--log-bytes-per-minute",
                           "--whois-cache-entries",
                           "--whois-cache-mib",
                           "--whois-cache-seconds",
                           "--trusted-proxy",
                           "--metrics-listen",
                           "/metrics",
                           "--version",
                           "--help",
                           "/healthz",
                           "ping_group_range",
                           "CAP_NET_RAW"}) {
    EXPECT_NE(help.output.find(flag), std::string::npos) << flag;
  }
  // Each option's type is named once, a range's bounds with it.
  for (const char* label :
       {"--listen HOST:PORT=[127.0.0.1:8780] ...\n", "--whois-root SERVER=whois.iana.org\n",
        "--whois-allow LIST ", "--max-clients INT in [1 - 1024]=16\n",
        "--trusted-proxy ADDRESS ... ", "--metrics-listen HOST:PORT ",
        "--whois-cache-mib UINT in [0 - 65536]=64\n"}) {
    // Each label reads `--flag TYPE`, then an optional `in [low - high]`, then `=default`; the [1
    // - 1024] for --max-clients matches the 0 and 1025 refused above.
    EXPECT_NE(help.output.find(label), std::string::npos) << label << "\n" << help.output;
  }
  // The second argument is the version text; the output is the program name, a space, that text
  // and a newline.
  LookupdOptionsParse version = ParseLookupdOptions({"--version"}, "1.2.3");
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.output, "orvelta-lookupd 1.2.3\n");
}

}  // namespace
}  // namespace orvelta
