/*
 * Checks the two reply readers the whois lookup relies on. FindReferral takes the next server from
 * a root reply's refer: or whois: key, and SaysNoRecord spots the registries' empty-result
 * phrases. Each case streams its reply text into any failure message.
 */
#include "lookupd/whois_reply.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

TEST(FindReferral, ReadsTheRootsReferral) {
  struct Case {
    const char* reply;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"% IANA WHOIS server\n\nrefer:        whois.arin.net\n\ninetnum: 8.0.0.0\n",
       "whois.arin.net"},
      {"whois:        whois.ripe.net\r\nrefer:  whois.apnic.net\r\n", "whois.apnic.net"},
      {"inetnum: 1.0.0.0\nwhois: WHOIS.RIPE.NET\n", "whois.ripe.net"},
      {"ReFer: whois://whois.lacnic.net:43/\n", "whois.lacnic.net"},
      {"refer:\nwhois: whois.afrinic.net\n", "whois.afrinic.net"},
      {"inetnum: 127.0.0.0 - 127.255.255.255\nstatus: RESERVED\n", std::nullopt},
      {"refer:   \n", std::nullopt},
      {"", std::nullopt},
      {"remarks: see whois.arin.net\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindReferral(c.reply), c.expected) << c.reply;
  }
}

// Empty or blank replies count as no record, while a count of one object does not.
TEST(SaysNoRecord, KnowsTheRegistriesNoRecordPhrases) {
  for (const char* reply :
       {"", " \r\n\r\n", "No match found for n + 1.2.3.4.\n", "%ERROR:101: no entries found\n",
        "% This query returned 0 objects.\n", "% No match for \"1.2.3.4\"\n"}) {
    EXPECT_TRUE(SaysNoRecord(reply)) << reply;
  }
  for (const char* reply : {"NetRange: 8.0.0.0 - 8.255.255.255\n",
                            "% This query returned 1 object.\ninetnum: 1.0.0.0\n"}) {
    EXPECT_FALSE(SaysNoRecord(reply)) << reply;
  }
}

}  // namespace
}  // namespace orvelta
