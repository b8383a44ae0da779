// The RDAP answer reader over answers in each regional registry's shape (rdap_answers/:
// written after the registries' published answers for these blocks, abridged) and the
// example IP network object of RFC 9083 section 5.4 (rfc9083_example.json, as printed
// there), then over answers that must give no owner.
#include "registry/rdap_network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rdap_answers.h"

namespace orvelta {
namespace {

std::string_view Fixture(std::string_view name) {
  for (const auto& answer : kRdapAnswers) {
    if (answer.name == name) return answer.bytes;
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

struct Expected {
  const char* fixture;
  const char* address;
  const char* handle;
  const char* first;
  const char* last;
  std::vector<std::string> prefixes;
  const char* name;
  const char* holder;
  const char* country;
  const char* registry;
  const char* abuse;
  const char* origin_as;
  const char* registered;
  const char* last_changed;
};

TEST(RdapNetworkTest, ReadsEveryOwnerFieldOfEachRegistrysShape) {
  const Expected cases[] = {
      // ARIN: abuse under the registrant; the origin AS from its own extension.
      {"arin_8_8_8",
       "8.8.8.8",
       "NET-8-8-8-0-2",
       "8.8.8.0",
       "8.8.8.255",
       {"8.8.8.0/24"},
       "GOGL",
       "Google LLC",
       "",
       "ARIN",
       "network-abuse@google.com",
       "AS15169",
       "2023-12-28T17:24:33-05:00",
       "2023-12-28T17:24:56-05:00"},
      // ARIN's record of space it handed on names the receiving registry as holder; the
      // service must not stop here (see the service's redirect tests).
      {"arin_137_158_transferred",
       "137.158.1.1",
       "NET-137-158-0-0-1",
       "137.158.0.0",
       "137.158.255.255",
       {"137.158.0.0/16"},
       "AFRINIC-137-158-0-0",
       "African Network Information Center",
       "",
       "ARIN",
       "",
       "",
       "",
       ""},
      // AFRINIC: abuse nested under the technical contact.
      {"afrinic_137_158",
       "137.158.1.1",
       "137.158.0.0 - 137.158.255.255",
       "137.158.0.0",
       "137.158.255.255",
       {"137.158.0.0/16"},
       "UCTNET",
       "University of Cape Town",
       "ZA",
       "AFRINIC",
       "abuse@uct.ac.za",
       "",
       "1989-12-05T00:00:00Z",
       "2021-04-13T09:41:10Z"},
      // RIPE: "last modified" is not "last changed".
      {"ripe_193_0_6",
       "193.0.6.139",
       "193.0.0.0 - 193.0.7.255",
       "193.0.0.0",
       "193.0.7.255",
       {"193.0.0.0/21"},
       "RIPE-NCC",
       "Reseaux IP Europeens Network Coordination Centre (RIPE NCC)",
       "NL",
       "RIPE",
       "abuse@ripe.net",
       "",
       "2012-03-09T15:03:24Z",
       "2024-07-24T15:36:19Z"},
      {"apnic_1_1_1",
       "1.1.1.1",
       "1.1.1.0 - 1.1.1.255",
       "1.1.1.0",
       "1.1.1.255",
       {"1.1.1.0/24"},
       "APNIC-LABS",
       "APNIC Research and Development",
       "AU",
       "APNIC",
       "helpdesk@apnic.net",
       "",
       "2011-08-10T23:12:35Z",
       "2023-04-26T22:57:58Z"},
      // LACNIC: no cidr0 list (the prefixes are worked out); an administrative contact's
      // mailbox beside the abuse one must not be taken for it.
      {"lacnic_200_160",
       "200.160.2.3",
       "200.160.0.0/20",
       "200.160.0.0",
       "200.160.15.255",
       {"200.160.0.0/20"},
       "",
       "N\u00facleo de Inf. e Coord. do Ponto BR - NIC.BR",
       "BR",
       "LACNIC",
       "cert@cert.br",
       "",
       "1998-05-18T00:00:00Z",
       "2017-07-03T00:00:00Z"},
      {"rfc9083_example",
       "2001:db8::1",
       "XXXX-RIR",
       "2001:db8::",
       "2001:db8:0:ffff:ffff:ffff:ffff:ffff",
       {"2001:db8::/48"},
       "NET-RTR-1",
       "Joe User",
       "AU",
       "",
       "",
       "",
       "1990-12-31T23:59:59Z",
       "1991-12-31T23:59:59Z"},
  };
  for (const Expected& want : cases) {
    SCOPED_TRACE(want.fixture);
    const auto read = ReadRdapNetwork(Fixture(want.fixture), want.address);
    ASSERT_TRUE(std::holds_alternative<RdapNetwork>(read)) << std::get<RdapReadError>(read).reason;
    const RdapNetwork& network = std::get<RdapNetwork>(read);
    const WhoisOwner& owner = network.owner;
    EXPECT_EQ(network.handle, want.handle);
    ASSERT_TRUE(owner.block);
    EXPECT_EQ(owner.block->first, want.first);
    EXPECT_EQ(owner.block->last, want.last);
    EXPECT_EQ(owner.block->prefixes, want.prefixes);
    EXPECT_EQ(owner.network_name, want.name);
    EXPECT_EQ(owner.organisation, want.holder);
    EXPECT_EQ(owner.country, want.country);
    EXPECT_EQ(owner.registry, want.registry);
    EXPECT_EQ(owner.abuse_email, want.abuse);
    EXPECT_EQ(owner.origin_as, want.origin_as);
    EXPECT_EQ(owner.registered, want.registered);
    EXPECT_EQ(owner.last_changed, want.last_changed);
  }
}

TEST(RdapNetworkTest, KeepsTheRelatedLinkOfTransferredSpace) {
  const auto read = ReadRdapNetwork(Fixture("arin_137_158_transferred"), "137.158.1.1");
  ASSERT_TRUE(std::holds_alternative<RdapNetwork>(read));
  EXPECT_EQ(std::get<RdapNetwork>(read).related_links,
            std::vector<std::string>{"https://rdap.afrinic.net/rdap/ip/137.158.0.0/16"});
}

TEST(RdapNetworkTest, AnswersThatHoldNoOwnerGiveAReasonInPlainWords) {
  const std::string huge = "{\"handle\":\"" + std::string(kRdapAnswerCap, 'x') + "\"}";
  const struct {
    std::string answer;
    const char* address;
    const char* reason;
  } cases[] = {
      {"<html>Not Found</html>", "8.8.8.8", "the answer is not JSON"},
      {"[1,2]", "8.8.8.8", "the answer is not an RDAP object"},
      {R"({"errorCode":404,"title":"Not Found\u001b[31m"})", "8.8.8.8",
       "the registry answered with an error: Not Found[31m"},
      {R"({"objectClassName":"domain","handle":"x"})", "8.8.8.8",
       "the answer is not an IP network object"},
      {R"({"objectClassName":"ip network","startAddress":"8.8.8.0"})", "8.8.8.8",
       "the answer names no block"},
      {R"({"startAddress":"8.8.8.255","endAddress":"8.8.8.0"})", "8.8.8.8",
       "the answer names no block"},
      {R"({"startAddress":"8.8.8.0","endAddress":"2001:db8::"})", "8.8.8.8",
       "the answer names no block"},
      {std::string(Fixture("ripe_193_0_6")), "8.8.8.8", "the registry answered for another block"},
      {huge, "8.8.8.8", "the answer is too large"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.answer.substr(0, 60));
    const auto read = ReadRdapNetwork(one.answer, one.address);
    ASSERT_TRUE(std::holds_alternative<RdapReadError>(read));
    EXPECT_EQ(std::get<RdapReadError>(read).reason, one.reason);
  }
}

TEST(RdapNetworkTest, DistrustsWhatTheAnswerCannotProve) {
  // A cidr0 list reaching outside the block is not the block's: the prefixes are
  // worked out from the ends instead. Peer text loses its controls; a non-https
  // or blank-holding link is not kept.
  const auto read = ReadRdapNetwork(
      R"({"startAddress":"198.51.100.0","endAddress":"198.51.100.255",
          "cidr0_cidrs":[{"v4prefix":"198.51.0.0","length":16}],
          "name":"EVIL\u001b]0;title\u0007NET","handle":"H",
          "links":[{"rel":"related","href":"https://a.example/x y"},{"rel":"related","href":7}],
          "entities":[{"roles":"registrant"},{"roles":["registrant"],"vcardArray":["vcard",7]},
                      {"roles":["registrant"],"vcardArray":["vcard",[["fn",{},"text",["x"]],
                       ["fn",{},"text","Holder"]]]}]})",
      "198.51.100.7");
  ASSERT_TRUE(std::holds_alternative<RdapNetwork>(read));
  const RdapNetwork& network = std::get<RdapNetwork>(read);
  EXPECT_EQ(network.owner.block->prefixes, std::vector<std::string>{"198.51.100.0/24"});
  EXPECT_EQ(network.owner.network_name, "EVIL]0;titleNET");
  EXPECT_EQ(network.owner.organisation, "Holder");
  EXPECT_TRUE(network.related_links.empty());
}

TEST(RdapNetworkTest, DeepAndManyEntitiesStayBounded) {
  // Nesting past the depth bound is not searched; the reader neither recurses nor loops
  // on it.
  std::string nested =
      R"({"roles":["abuse"],"vcardArray":["vcard",[["email",{},"text","deep@x"]]]})";
  for (int i = 0; i < 200; ++i) nested = R"({"roles":["technical"],"entities":[)" + nested + "]}";
  const std::string answer =
      R"({"startAddress":"198.51.100.0","endAddress":"198.51.100.255","entities":[)" + nested +
      "]}";
  const auto read = ReadRdapNetwork(answer, "198.51.100.1");
  ASSERT_TRUE(std::holds_alternative<RdapNetwork>(read));
  EXPECT_EQ(std::get<RdapNetwork>(read).owner.abuse_email, "");
}

}  // namespace
}  // namespace orvelta
