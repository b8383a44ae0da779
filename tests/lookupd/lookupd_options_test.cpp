#include "lookupd/lookupd_options.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

TEST(ParseLookupdOptions, DefaultsListenOnLoopbackAndAskTheRegistries) {
  LookupdOptionsParse parse = ParseLookupdOptions({});
  ASSERT_TRUE(parse.options);
  EXPECT_EQ(parse.options->listen_host, "127.0.0.1");
  EXPECT_EQ(parse.options->listen_port, 8780);
  EXPECT_EQ(parse.options->whois_root.name, "whois.iana.org");
  EXPECT_EQ(parse.options->whois_root.port, 43);
  EXPECT_EQ(parse.options->whois_allowed.size(), 5u);
  EXPECT_FALSE(parse.options->public_only);
  EXPECT_FALSE(parse.options->help);
  EXPECT_EQ(parse.options->max_per_client, 4);
}

TEST(ParseLookupdOptions, ReadsEveryFlagInBothForms) {
  LookupdOptionsParse parse = ParseLookupdOptions(
      {"--listen=0.0.0.0:0", "--whois-root", "127.0.0.1:4300", "--whois-allow",
       "whois.arin.net=127.0.0.1:4301,whois.ripe.net", "--public", "--max-clients=3",
       "--max-per-client", "2", "--rate-limit", "0", "--help", "--version"});
  ASSERT_TRUE(parse.options) << parse.error;
  const LookupdOptions& options = *parse.options;
  EXPECT_EQ(options.listen_host, "0.0.0.0");
  EXPECT_EQ(options.listen_port, 0);
  EXPECT_EQ(options.whois_root.port, 4300);
  ASSERT_EQ(options.whois_allowed.size(), 2u);
  EXPECT_EQ(options.whois_allowed[0].host, "127.0.0.1");
  EXPECT_TRUE(options.public_only);
  EXPECT_EQ(options.max_clients, 3);
  EXPECT_EQ(options.max_per_client, 2);
  EXPECT_TRUE(options.version);
  EXPECT_EQ(options.requests_per_minute, 0);
  EXPECT_TRUE(options.help);
}

TEST(ParseLookupdOptions, RefusesBadFlagsWithAReason) {
  const std::vector<std::vector<std::string>> cases = {
      {"--listen", "8780"},   {"--listen=:8780"},  {"--listen=h:70000"}, {"--max-clients=0"},
      {"--max-clients=1025"}, {"--rate-limit=-1"}, {"--whois-root=a b"}, {"--whois-allow="},
      {"--public=yes"},       {"--verbose"},       {"--listen"},         {"stray"},
      {"--max-per-client=0"}, {"--version=1"},
  };
  for (const auto& args : cases) {
    LookupdOptionsParse parse = ParseLookupdOptions(args);
    EXPECT_FALSE(parse.options) << args[0];
    EXPECT_FALSE(parse.error.empty());
  }
}

TEST(LookupdUsage, ExplainsEveryFlag) {
  for (const char* flag :
       {"--listen", "--whois-root", "--whois-allow", "--public", "--max-clients", "--rate-limit",
        "--max-per-client", "--version", "--help", "ping_group_range", "CAP_NET_RAW"}) {
    EXPECT_NE(std::string(kLookupdUsage).find(flag), std::string::npos) << flag;
  }
}

}  // namespace
}  // namespace orvelta
