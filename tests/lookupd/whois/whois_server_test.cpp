/*
 * Checks parsing of whois server entries (a name, an optional =host and an optional :port
 * defaulting to 43), of comma-separated lists, and of the query line each server gets.
 */
#include "lookupd/whois/whois_server.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

TEST(ParseWhoisServer, ReadsEachEntryForm) {
  struct Case {
    const char* entry;
    WhoisServer expected;
  };
  // Each expected value is name, host to connect to and port: the name is lowercased while the
  // host keeps its case, and name=host sends a registry name to another address.
  const Case cases[] = {
      {"whois.iana.org", {"whois.iana.org", "whois.iana.org", 43}},
      {"Whois.ARIN.net:4343", {"whois.arin.net", "Whois.ARIN.net", 4343}},
      {"whois.arin.net=127.0.0.1:4301", {"whois.arin.net", "127.0.0.1", 4301}},
      {"whois.ripe.net=10.1.2.3", {"whois.ripe.net", "10.1.2.3", 43}},
      {"127.0.0.1:9", {"127.0.0.1", "127.0.0.1", 9}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWhoisServer(c.entry), c.expected) << c.entry;
  }
}

TEST(ParseWhoisServer, RefusesMalformedEntries) {
  // A port must be digits from 1 to 65535; empty parts, spaces, semicolons, slashes and a second
  // colon are all refused.
  for (const char* entry : {"", ":43", "host:", "host:0", "host:65536", "host:4x", "=1.2.3.4",
                            "name=", "a b", "host;rm", "name=host:1:2", "host/path"}) {
    EXPECT_EQ(ParseWhoisServer(entry), std::nullopt) << entry;
  }
}

TEST(ParseWhoisServerList, NeedsEveryEntryGood) {
  // The default allow list parses into five servers, while one empty item or an empty list fails
  // the whole list.
  auto defaults = ParseWhoisServerList(kDefaultWhoisAllowList);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->size(), 5u);
  EXPECT_EQ(ParseWhoisServerList("a.example,,b.example"), std::nullopt);
  EXPECT_EQ(ParseWhoisServerList(""), std::nullopt);
}

TEST(WhoisQueryLine, AmericanRegistryGetsTheNetworkForm) {
  // The "n + " form is picked by the server's name, so it applies even when whois.arin.net points
  // at a local host.
  EXPECT_EQ(WhoisQueryLine(*ParseWhoisServer("whois.arin.net=127.0.0.1:1"), "1.2.3.4"),
            "n + 1.2.3.4");
  EXPECT_EQ(WhoisQueryLine(*ParseWhoisServer("whois.ripe.net"), "1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(WhoisQueryLine(*ParseWhoisServer("whois.iana.org"), "1.2.3.4"), "1.2.3.4");
}

}  // namespace
}  // namespace orvelta
