#include "lookupd/whois/whois_reply.h"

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

// The American registry points at the registry that took space over, or at a holder's own
// server, with a URL; only a whois:// one names a server the service may ask.
TEST(FindRegistryReferral, ReadsTheLastReferralServerAndItsScheme) {
  struct Case {
    const char* reply;
    std::optional<std::string> referral;
    std::optional<std::string> whois_name;
  };
  const Case cases[] = {
      {"NetType:        Transferred to AfriNIC\nReferralServer:  whois://whois.afrinic.net\n",
       "whois://whois.afrinic.net", "whois.afrinic.net"},
      {"referralserver: WHOIS://Whois.RIPE.net:43/\r\n", "WHOIS://Whois.RIPE.net:43/",
       "whois.ripe.net"},
      {"ReferralServer: whois://a.example\n\nNetRange: x\nReferralServer: whois://b.example\n",
       "whois://b.example", "b.example"},
      {"ReferralServer:  rwhois://rwhois.example.net:4321\n", "rwhois://rwhois.example.net:4321",
       std::nullopt},
      {"ReferralServer: whois.afrinic.net\n", "whois.afrinic.net", std::nullopt},
      {"ReferralServer: whois://\n", "whois://", std::nullopt},
      {"ReferralServer:\nrefer: whois.apnic.net\n", std::nullopt, std::nullopt},
      {"NetRange: 8.0.0.0 - 8.255.255.255\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto referral = FindRegistryReferral(c.reply);
    EXPECT_EQ(referral, c.referral) << c.reply;
    if (referral) {
      EXPECT_EQ(WhoisReferralName(*referral), c.whois_name) << c.reply;
    }
  }
}

TEST(SaysNoRecord, KnowsTheRegistriesNoRecordPhrases) {
  // Empty or blank replies count as no record, as do the registries' phrases listed; a count of
  // one object or record text such as NetRange does not.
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
