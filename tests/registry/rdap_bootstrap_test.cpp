// The bootstrap reader and the URLs built on it: which registry serves an address (the
// longest prefix), which hosts a redirect may lead to, and files that must change
// nothing. The file below follows the layout of IANA's ipv4.json and ipv6.json.
#include "registry/rdap_bootstrap.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

constexpr std::string_view kIpv4 = R"({
  "description": "RDAP bootstrap file for IPv4 address allocations",
  "publication": "2024-01-01T00:00:00Z", "version": "1.0",
  "services": [
    [["41.0.0.0/8", "102.0.0.0/8"], ["https://rdap.afrinic.net/rdap/", "http://rdap.afrinic.net/rdap/"]],
    [["137.0.0.0/8", "8.0.0.0/8"], ["https://rdap.arin.net/registry/", "http://rdap.arin.net/registry/"]],
    [["137.158.0.0/16"], ["https://127.0.0.1:8443/afrinic/"]],
    [["193.0.0.0/8"], ["http://rdap.db.ripe.net/"]]
  ]})";
constexpr std::string_view kIpv6 = R"({"services": [
    [["2001:4200::/23"], ["https://rdap.afrinic.net/rdap/"]],
    [["2001:db8::/32"], ["https://[::1]:9443/"]]]})";
// AS ranges include both ends, so 1876 falls in "1-1876".
constexpr std::string_view kAsn = R"({"services": [
    [["36864-37887", "327680-328703"], ["https://rdap.afrinic.net/rdap/"]],
    [["1-1876"], ["https://rdap.arin.net/registry/"]]]})";

// Dereferences the parse result unchecked, so `address` must be valid; it yields "" when the
// bootstrap lists no usable server.
std::string FirstServer(const RdapBootstrap& bootstrap, std::string_view address) {
  const auto servers = bootstrap.ServersFor(*ParseBlockAddress(address));
  return servers.empty() ? "" : RdapUrlText(servers.front());
}

TEST(RdapBootstrapTest, TheLongestPrefixNamesTheRegistry) {
  RdapBootstrap bootstrap;
  ASSERT_TRUE(bootstrap.Read(kIpv4, RdapBootstrap::Kind::kAddresses));
  ASSERT_TRUE(bootstrap.Read(kIpv6, RdapBootstrap::Kind::kAddresses));
  ASSERT_TRUE(bootstrap.Read(kAsn, RdapBootstrap::Kind::kAsNumbers));
  EXPECT_EQ(FirstServer(bootstrap, "137.158.1.1"), "https://127.0.0.1:8443/afrinic/");
  EXPECT_EQ(FirstServer(bootstrap, "137.159.1.1"), "https://rdap.arin.net/registry/");
  EXPECT_EQ(FirstServer(bootstrap, "41.1.2.3"), "https://rdap.afrinic.net/rdap/");
  EXPECT_EQ(FirstServer(bootstrap, "2001:db8::5"), "https://[::1]:9443/");
  // Served only over plain http: no server to ask.
  EXPECT_EQ(FirstServer(bootstrap, "193.0.6.139"), "");
  EXPECT_EQ(FirstServer(bootstrap, "9.9.9.9"), "");
  EXPECT_EQ(bootstrap.ServersForAs(37000).size(), 1u);
  EXPECT_EQ(bootstrap.ServersForAs(1876).front().host, "rdap.arin.net");
  EXPECT_TRUE(bootstrap.ServersForAs(64500).empty());

  // The host matches regardless of case, and a path other than the bootstrap entry's is still
  // accepted.
  EXPECT_TRUE(bootstrap.NamesServer(*ParseRdapUrl("https://RDAP.afrinic.net/rdap/ip/1.2.3.4")));
  EXPECT_TRUE(bootstrap.NamesServer(*ParseRdapUrl("https://127.0.0.1:8443/elsewhere")));
  // A different port, or a host that only begins with a listed host, is not a listed server.
  EXPECT_FALSE(bootstrap.NamesServer(*ParseRdapUrl("https://127.0.0.1:8444/afrinic/")));
  EXPECT_FALSE(bootstrap.NamesServer(*ParseRdapUrl("https://rdap.afrinic.net.evil.example/")));
  // The http-only entry was never taken in, so its host counts as no server.
  EXPECT_FALSE(bootstrap.NamesServer(*ParseRdapUrl("https://rdap.db.ripe.net/")));
}

TEST(RdapBootstrapTest, AFileThatFailsHalfwayChangesNothing) {
  RdapBootstrap bootstrap;
  ASSERT_TRUE(bootstrap.Read(kIpv4, RdapBootstrap::Kind::kAddresses));
  // Each file fails at a different point: not JSON, services not an array, a bad entry after a
  // good one, a junk prefix, and a prefix with host bits set.
  for (std::string_view bad : {
           std::string_view("not json"),
           std::string_view(R"({"services": 7})"),
           std::string_view(R"({"services": [[["8.8.0.0/16"], ["https://x.example/"]], [7]]})"),
           std::string_view(R"({"services": [[["8.8.0.0/16", "junk"], ["https://x.example/"]]]})"),
           std::string_view(R"({"services": [[["8.8.0.1/16"], ["https://x.example/"]]]})"),
       }) {
    EXPECT_FALSE(bootstrap.Read(bad, RdapBootstrap::Kind::kAddresses)) << bad;
  }
  // A range whose start exceeds its end is refused.
  EXPECT_FALSE(bootstrap.Read(R"({"services": [[["5-3"], ["https://x.example/"]]]})",
                              RdapBootstrap::Kind::kAsNumbers));
  // The kIpv4 servers read earlier still answer, and no host from the refused files was added.
  EXPECT_EQ(FirstServer(bootstrap, "8.8.8.8"), "https://rdap.arin.net/registry/");
  EXPECT_FALSE(bootstrap.NamesServer(*ParseRdapUrl("https://x.example/")));
}

// Reading lowercases the scheme and host, drops port 443, and adds a "/" path when the URL has
// none, including before a query.
TEST(RdapUrlTest, OnlyPlainHttpsUrlsWithAHostAreRead) {
  const struct {
    const char* text;
    const char* read;  // nullptr: refused
  } cases[] = {
      {"https://rdap.arin.net/registry/", "https://rdap.arin.net/registry/"},
      {"HTTPS://Rdap.Arin.Net", "https://rdap.arin.net/"},
      {"https://127.0.0.1:8443/x?y=1", "https://127.0.0.1:8443/x?y=1"},
      {"https://[::1]:443/a", "https://[::1]/a"},
      {"https://h.example?q", "https://h.example/?q"},
      {"http://rdap.arin.net/", nullptr},
      {"https://user@evil.example/", nullptr},
      {"https://h.example:0/", nullptr},
      {"https://h.example:99999/", nullptr},
      {"https://h.example:/", nullptr},
      {"https://h.example/a#frag", nullptr},
      {"https://h.example/a b", nullptr},
      {"https://h_x.example/", nullptr},
      {"https:///path", nullptr},
      {"https://[::1/", nullptr},
      {"//h.example/", nullptr},
  };
  for (const auto& one : cases) {
    const auto url = ParseRdapUrl(one.text);
    if (!one.read) {
      EXPECT_FALSE(url) << one.text;
      continue;
    }
    ASSERT_TRUE(url) << one.text;
    EXPECT_EQ(RdapUrlText(*url), one.read);
  }
  EXPECT_EQ(RdapUrlText(RdapIpQuery(*ParseRdapUrl("https://h.example/rdap"), "137.158.1.1")),
            "https://h.example/rdap/ip/137.158.1.1");
  EXPECT_EQ(RdapUrlText(RdapIpQuery(*ParseRdapUrl("https://h.example/"), "2001:db8::1")),
            "https://h.example/ip/2001:db8::1");
}

}  // namespace
}  // namespace orvelta
