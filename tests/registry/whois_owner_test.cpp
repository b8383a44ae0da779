// The owner summary over every synthetic page in whois_pages/: each field of each
// page, for the addresses that pick different blocks of one page, and the one-line
// form the rows show.
#include "registry/whois_owner.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "whois_pages.h"

namespace orvelta {
namespace {

std::string_view Page(std::string_view name) {
  for (const auto& page : kWhoisPages) {
    if (page.name == name) return page.bytes;
  }
  ADD_FAILURE() << "no whois page " << name;
  return {};
}

struct OwnerCase {
  const char* page;
  const char* address;
  WhoisOwner expected;
  const char* line;
};

OwnerBlock Block(std::string first, std::string last, std::vector<std::string> prefixes) {
  return {std::move(first), std::move(last), std::move(prefixes)};
}

const OwnerCase kCases[] = {
    {"rpsl_full",
     "203.0.113.7",
     {Block("203.0.113.0", "203.0.113.255", {"203.0.113.0/24"}), "EXAMPLE-NET", "Example Org", "NL",
      "RIPE", "abuse@example.net", "AS64500", "2019-03-04T10:00:00Z", "2024-11-05T08:30:00Z"},
     "203.0.113.0/24 EXAMPLE-NET, Example Org (NL), abuse abuse@example.net"},
    // The page's only block does not hold the address: no owner.
    {"rpsl_full", "198.51.100.1", {}, ""},
    {"rpsl_nested",
     "203.0.113.70",
     {Block("203.0.113.64", "203.0.113.159", {"203.0.113.64/26", "203.0.113.128/27"}), "EXAMPLE-AP",
      "Exämple Ŋetworks 株式会社", "JP", "APNIC", "abuse@example.jp", "AS64502", "",
      "2023-01-02T03:04:05Z"},
     "203.0.113.64 - 203.0.113.159 EXAMPLE-AP, Exämple Ŋetworks 株式会社 (JP), abuse "
     "abuse@example.jp"},
    // Without an address the most specific block of all stands.
    {"rpsl_nested",
     "",
     {Block("203.0.113.64", "203.0.113.159", {"203.0.113.64/26", "203.0.113.128/27"}), "EXAMPLE-AP",
      "Exämple Ŋetworks 株式会社", "JP", "APNIC", "abuse@example.jp", "AS64502", "",
      "2023-01-02T03:04:05Z"},
     "203.0.113.64 - 203.0.113.159 EXAMPLE-AP, Exämple Ŋetworks 株式会社 (JP), abuse "
     "abuse@example.jp"},
    // The wider block for an address outside the smaller one; its irt is not on the page.
    {"rpsl_nested",
     "203.0.112.5",
     {Block("203.0.112.0", "203.0.119.255", {"203.0.112.0/21"}), "WIDER-NET", "Wider Holder", "AU",
      "APNIC", "", "AS64501", "", ""},
     "203.0.112.0/21 WIDER-NET, Wider Holder (AU)"},
    {"rpsl_inet6num",
     "2001:db8:1234::1",
     {Block("2001:db8:1000::", "2001:db8:1fff:ffff:ffff:ffff:ffff:ffff", {"2001:db8:1000::/36"}),
      "EXAMPLE-AF-V6", "Example Africa Lab", "ZA", "AFRINIC", "abuse@example.za", "AS64503",
      "2020-05-06T07:08:09Z", ""},
     "2001:db8:1000::/36 EXAMPLE-AF-V6, Example Africa Lab (ZA), abuse abuse@example.za"},
    {"rpsl_latin1",
     "198.51.100.20",
     {Block("198.51.100.0", "198.51.100.95", {"198.51.100.0/26", "198.51.100.64/27"}),
      "SOCIETE-EXEMPLE", "Société Exemple À Paris", "FR", "RIPE", "abuse@example.fr", "", "",
      "20010203"},
     "198.51.100.0 - 198.51.100.95 SOCIETE-EXEMPLE, Société Exemple À Paris (FR), abuse "
     "abuse@example.fr"},
    {"american_nested",
     "203.0.113.1",
     {Block("203.0.113.0", "203.0.113.255", {"203.0.113.0/24"}), "EXAMPLE-CUST",
      "Example Customer Inc.", "CA", "", "abuse@customer.example", "", "2018-07-08", "2022-09-10"},
     "203.0.113.0/24 EXAMPLE-CUST, Example Customer Inc. (CA), abuse abuse@customer.example"},
    {"american_nested",
     "203.0.114.1",
     {Block("203.0.112.0", "203.0.115.255", {"203.0.112.0/22"}), "EXAMPLE-WIDE", "Wide Provider",
      "US", "", "abuse@wide.example", "AS64504", "2001-02-03", "2020-01-01"},
     "203.0.112.0/22 EXAMPLE-WIDE, Wide Provider (US), abuse abuse@wide.example"},
    {"american_ipv6",
     "2001:db8::1",
     {Block("2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", {"2001:db8::/32"}),
      "EXAMPLE-V6", "Example Six Labs", "US", "", "", "AS64505", "2015-06-07", ""},
     "2001:db8::/32 EXAMPLE-V6, Example Six Labs (US)"},
    {"latin_american",
     "198.51.100.200",
     {Block("198.51.100.0", "198.51.100.255", {"198.51.100.0/24"}), "", "Exemplo Redes Ltda", "BR",
      "", "abuso@exemplo.example", "AS64506", "20190304", "20210102"},
     "198.51.100.0/24 Exemplo Redes Ltda (BR), abuse abuso@exemplo.example"},
    {"root_answer",
     "203.0.113.7",
     {Block("203.0.0.0", "203.255.255.255", {"203.0.0.0/8"}), "", "Example Regional Registry", "",
      "IANA", "", "", "", "1993-05"},
     "203.0.0.0/8 Example Regional Registry"},
    // The national registries' English keys; their keys in the national scripts are not
    // read, and they write no country and no source.
    {"national_jpnic",
     "203.0.113.130",
     {Block("203.0.113.128", "203.0.113.255", {"203.0.113.128/25"}), "EXAMPLE-JP-NET",
      "Example Japan K.K.", "", "", "", "", "2004/12/20", "2004/12/20 16:35:36(JST)"},
     "203.0.113.128/25 EXAMPLE-JP-NET, Example Japan K.K."},
    {"national_krnic",
     "198.51.100.7",
     {Block("198.51.100.0", "198.51.100.255", {"198.51.100.0/24"}), "EXAMPLE-NET",
      "Example Telecom", "", "", "", "", "20000503", ""},
     "198.51.100.0/24 EXAMPLE-NET, Example Telecom"},
    // The more specific assignment below the provider's block.
    {"national_krnic",
     "198.51.100.77",
     {Block("198.51.100.64", "198.51.100.127", {"198.51.100.64/26"}), "", "Example School", "", "",
      "", "", "20150801", ""},
     "198.51.100.64/26 Example School"},
    // Our own no-match page, and a registry's page of comments and contacts only.
    {"no_match", "203.0.113.9", {}, ""},
    {"no_entries", "203.0.113.9", {}, ""},
};

TEST(WhoisOwnerTest, ReadsEveryFieldOfEveryPage) {
  std::set<std::string_view> covered;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.page) + " for '" + c.address + "'");
    covered.insert(c.page);
    const WhoisOwner owner = ReadWhoisOwner(Page(c.page), c.address);
    const WhoisOwner& want = c.expected;
    EXPECT_EQ(owner.Known(), want.Known());
    if (owner.block && want.block) {
      EXPECT_EQ(owner.block->first, want.block->first);
      EXPECT_EQ(owner.block->last, want.block->last);
      EXPECT_EQ(owner.block->prefixes, want.block->prefixes);
    }
    EXPECT_EQ(owner.network_name, want.network_name);
    EXPECT_EQ(owner.organisation, want.organisation);
    EXPECT_EQ(owner.country, want.country);
    EXPECT_EQ(owner.registry, want.registry);
    EXPECT_EQ(owner.abuse_email, want.abuse_email);
    EXPECT_EQ(owner.origin_as, want.origin_as);
    EXPECT_EQ(owner.registered, want.registered);
    EXPECT_EQ(owner.last_changed, want.last_changed);
    EXPECT_EQ(OwnerLine(owner), c.line);
  }
  for (const auto& page : kWhoisPages) {
    EXPECT_TRUE(covered.contains(page.name)) << page.name << " has no case";
  }
}

// The American and Latin-American registries write no source: line; the lookup service
// closes each page with the server that answered, and that names the registry. A note a
// registry wrote into its own text comes before the service's, which is the one read.
TEST(WhoisOwnerTest, RegistryFromTheServerThatAnsweredWhereThePageNamesNoSource) {
  struct Case {
    const char* page;
    const char* registry;
  };
  const Case cases[] = {
      {"NetRange: 203.0.113.0 - 203.0.113.255\n% answered by whois.arin.net\n", "ARIN"},
      {"inetnum: 203.0.113/24\nowner: Exemplo\n% answered by WHOIS.LACNIC.NET\n", "LACNIC"},
      {"inetnum: 203.0.113.0 - 203.0.113.255\nsource: RIPE\n% answered by whois.arin.net\n",
       "RIPE"},
      {"NetRange: 203.0.113.0 - 203.0.113.255\n% answered by whois.ripe.net\n"
       "% answered by whois.example.net\n",
       "whois.example.net"},
      {"NetRange: 203.0.113.0 - 203.0.113.255\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadWhoisOwner(c.page, "203.0.113.7").registry, c.registry) << c.page;
  }
}

// An object of many lines is read through an index of its keys: each page, with every
// object padded past that size, reads as it does unpadded.
TEST(WhoisOwnerTest, LongObjectsReadAsShortOnes) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.page) + " for '" + c.address + "'");
    std::string padded;
    bool in_paragraph = false;
    for (std::string_view rest = Page(c.page); !rest.empty();) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end == rest.npos ? rest.size() : end + 1);
      rest.remove_prefix(line.size());
      padded += line;
      const bool blank = line.find_first_not_of(" \t\r\n") == std::string_view::npos;
      // Lines that lengthen the object its first line opens, with a key nobody reads; the
      // keys read are looked up as written, in another case and with an empty value first.
      if (!in_paragraph && !blank && line[0] != '%' && line[0] != '#' &&
          line.find(':') != std::string_view::npos) {
        padded += "Netname:\nCOUNTRY:\n";
        for (int i = 0; i < 100; ++i) padded += "remarks: filler\n";
      }
      in_paragraph = !blank && line[0] != '%' && line[0] != '#';
    }
    EXPECT_EQ(ReadWhoisOwner(padded, c.address), ReadWhoisOwner(Page(c.page), c.address));
  }
}

// What a peer writes reaches a summary as one plain line of bounded length.
TEST(WhoisOwnerTest, HostileValuesBecomePlainBoundedText) {
  const std::string page =
      "inetnum: 198.51.100.0 - 198.51.100.255\nnetname: EVIL\x1b[2J\x07-NET\n"
      "descr: " +
      std::string(5000, 'x') + "\n";
  const WhoisOwner owner = ReadWhoisOwner(page, "198.51.100.1");
  EXPECT_EQ(owner.network_name, "EVIL[2J-NET");
  EXPECT_EQ(owner.organisation.size(), kOwnerFieldBytes);
}

TEST(WhoisOwnerTest, ShortFormHasNameAndCountry) {
  const WhoisOwner owner = ReadWhoisOwner(Page("rpsl_full"), "203.0.113.7");
  EXPECT_EQ(OwnerShort(owner), "EXAMPLE-NET (NL)");
  EXPECT_EQ(OwnerShort(ReadWhoisOwner(Page("latin_american"), "")), "Exemplo Redes Ltda (BR)");
  EXPECT_EQ(OwnerShort(WhoisOwner{}), "");
}

}  // namespace
}  // namespace orvelta
