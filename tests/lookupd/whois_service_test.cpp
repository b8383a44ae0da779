/*
 * Drives WhoisService::Lookup end to end against FakeTransport, which answers from a reply map
 * keyed by server name and logs every server and query line pair. Each test can therefore check
 * both the page returned and exactly which servers were asked, and with which lines. The service
 * is built from the transport, the root whois.iana.org and the default allow-list. The root is
 * asked first with the bare address, and an allowed referral adds one more question. Covers
 * referrals, canonical IPv6, no-record pages, rejected input, transport failure and capped
 * replies.
 */
#include "lookupd/whois_service.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace orvelta {
namespace {

using Status = WhoisExchange::Status;

// Answers by server name and remembers every question.
class FakeTransport final : public WhoisTransport {
 public:
  // Logs the question before the lookup, so a question to a server with no reply set is still
  // counted; such a server reports kUnreachable with text built from its description.
  WhoisExchange Ask(const WhoisServer& server, std::string_view query_line) override {
    asked.emplace_back(server.name, std::string(query_line));
    auto found = replies.find(server.name);
    if (found != replies.end()) return found->second;
    return {Status::kUnreachable, "", false, DescribeWhoisServer(server) + " unreachable"};
  }
  // Both are public so tests can set replies and read the question log directly.
  std::map<std::string, WhoisExchange> replies;
  std::vector<std::pair<std::string, std::string>> asked;
};

// An answered exchange, not capped and with no error text.
WhoisExchange Answer(std::string text) { return {Status::kAnswered, std::move(text), false, ""}; }

// A request naming the address and kAutomaticServer as the server choice.
QueryParams Query(const std::string& address) {
  return {{"InputQuery", address}, {"InputServer", kAutomaticServer}};
}

class WhoisServiceTest : public ::testing::Test {
 protected:
  // Builds a new service each call over the one shared transport, so replies set between calls
  // apply to the next lookup and asked keeps growing.
  WhoisService Service() {
    return WhoisService(transport, *ParseWhoisServer("whois.iana.org"),
                        *ParseWhoisServerList(kDefaultWhoisAllowList));
  }
  FakeTransport transport;
};

TEST_F(WhoisServiceTest, FollowsAnAllowedReferralWithTheRegistrysQueryForm) {
  transport.replies["whois.iana.org"] = Answer("refer: whois.arin.net\n");
  transport.replies["whois.arin.net"] = Answer("NetRange: 8.0.0.0 - 8.127.255.255\n");
  LookupAnswer answer = Service().Lookup(Query("8.8.8.8"));
  EXPECT_EQ(answer.status, kHttpOk);
  EXPECT_EQ(answer.body, "NetRange: 8.0.0.0 - 8.127.255.255\n");
  using Asked = std::vector<std::pair<std::string, std::string>>;
  // The root gets the bare address; the referred registry gets it as "n + address".
  EXPECT_EQ(transport.asked,
            (Asked{{"whois.iana.org", "8.8.8.8"}, {"whois.arin.net", "n + 8.8.8.8"}}));
}

// An IPv6 address follows the same referral, and reaches every query line in its one
// canonical form whatever case and compression the request wrote.
TEST_F(WhoisServiceTest, AsksAboutAnIpv6AddressInItsCanonicalForm) {
  transport.replies["whois.iana.org"] = Answer("refer: whois.arin.net\n");
  transport.replies["whois.arin.net"] = Answer("NetRange: 2001:4860:: - 2001:4860:ffff::\n");
  // The request spells out every group with zero runs; both query lines use the compressed form.
  LookupAnswer answer = Service().Lookup(Query("2001:4860:4860:0:0:0:0:8888"));
  EXPECT_EQ(answer.body, "NetRange: 2001:4860:: - 2001:4860:ffff::\n");
  using Asked = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(transport.asked, (Asked{{"whois.iana.org", "2001:4860:4860::8888"},
                                    {"whois.arin.net", "n + 2001:4860:4860::8888"}}));
}

TEST_F(WhoisServiceTest, FollowsAtMostOneReferral) {
  transport.replies["whois.iana.org"] = Answer("refer: whois.ripe.net\n");
  // The registry's own refer: line stays in the page and is not asked, so two questions go out.
  transport.replies["whois.ripe.net"] = Answer("inetnum: 1.0.0.0\nrefer: whois.apnic.net\n");
  LookupAnswer answer = Service().Lookup(Query("1.2.3.4"));
  EXPECT_EQ(answer.body, "inetnum: 1.0.0.0\nrefer: whois.apnic.net\n");
  EXPECT_EQ(transport.asked.size(), 2u);
}

TEST_F(WhoisServiceTest, RootWithoutReferralAnswersItsOwnRecord) {
  transport.replies["whois.iana.org"] = Answer("inetnum: 127.0.0.0 - 127.255.255.255\n");
  LookupAnswer answer = Service().Lookup(Query("127.0.0.1"));
  EXPECT_EQ(answer.status, kHttpOk);
  EXPECT_EQ(answer.body, "inetnum: 127.0.0.0 - 127.255.255.255\n");
  EXPECT_EQ(transport.asked.size(), 1u);
}

TEST_F(WhoisServiceTest, ReferralOffTheAllowListIsNotFollowed) {
  transport.replies["whois.iana.org"] = Answer("inetnum: 1.0.0.0\nrefer: whois.evil.example\n");
  LookupAnswer answer = Service().Lookup(Query("1.2.3.4"));
  EXPECT_EQ(answer.status, kHttpOk);
  EXPECT_NE(answer.body.find("not followed"), std::string::npos);
  EXPECT_EQ(transport.asked.size(), 1u);
}

TEST_F(WhoisServiceTest, NoRecordAnywhereGivesNoMatchFor) {
  transport.replies["whois.iana.org"] = Answer("refer: whois.ripe.net\n");
  transport.replies["whois.ripe.net"] = Answer("%ERROR:101: no entries found\n");
  EXPECT_EQ(Service().Lookup(Query("1.2.3.4")).body, "No match for 1.2.3.4\n");

  // A root reply that is itself a no-record phrase gives the same page.
  transport.replies["whois.iana.org"] = Answer("% This query returned 0 objects.\n");
  EXPECT_EQ(Service().Lookup(Query("1.2.3.4")).body, "No match for 1.2.3.4\n");
}

TEST_F(WhoisServiceTest, NotADottedQuadGivesNoMatchWithoutAskingAnyone) {
  // Each of these fails address parsing, including leading zeros, a zone index and brackets, so
  // the page is a no-match echoing the text.
  for (const char* text :
       {"", "1.2.3", "01.2.3.4", "example.com", "1e2.0.0.1", "fe80::1%eth0", "1::2::3", "[::1]"}) {
    LookupAnswer answer = Service().Lookup(Query(text));
    EXPECT_EQ(answer.status, kHttpOk);
    EXPECT_EQ(answer.body, "No match for " + std::string(text) + "\n");
  }
  // The page shows the request's text with its control bytes escaped, never raw.
  const std::pair<const char*, const char*> escaped[] = {
      {"1.2.3.4\r\nevil", "1.2.3.4\\x0d\\x0aevil"},
      {"2001:db8::1\x1b[2J", "2001:db8::1\\x1b[2J"},
  };
  for (const auto& [text, shown] : escaped) {
    EXPECT_EQ(Service().Lookup(Query(text)).body, "No match for " + std::string(shown) + "\n");
  }
  // With no InputQuery at all, the no-match names empty text.
  EXPECT_EQ(Service().Lookup({}).body, "No match for \n");
  EXPECT_TRUE(transport.asked.empty());
}

TEST_F(WhoisServiceTest, OnlyTheAutomaticServerChoiceIsAccepted) {
  // Each of these server values is answered 400 before any server is asked.
  for (const char* server : {"whois.evil.example", "127.0.0.1:25", "", "--AUTOMATIC--"}) {
    LookupAnswer answer = Service().Lookup({{"InputQuery", "1.2.3.4"}, {"InputServer", server}});
    EXPECT_EQ(answer.status, kHttpBadRequest) << server;
  }
  // A second InputServer cannot slip past the first.
  LookupAnswer answer = Service().Lookup(
      {{"InputQuery", "1.2.3.4"}, {"InputServer", kAutomaticServer}, {"InputServer", "x"}});
  EXPECT_EQ(answer.status, kHttpBadRequest);
  EXPECT_TRUE(transport.asked.empty());
  // Absent is the same as automatic.
  transport.replies["whois.iana.org"] = Answer("inetnum: 1.0.0.0\n");
  EXPECT_EQ(Service().Lookup({{"InputQuery", "1.2.3.4"}}).status, kHttpOk);
}

TEST_F(WhoisServiceTest, UnreachableRegistriesAnswerBadGatewayOnOneLine) {
  // No root reply is set, so FakeTransport reports kUnreachable; the page is 502 and its one
  // newline is its last byte.
  LookupAnswer root_down = Service().Lookup(Query("1.2.3.4"));
  EXPECT_EQ(root_down.status, kHttpBadGateway);
  EXPECT_EQ(root_down.body.find('\n'), root_down.body.size() - 1);

  transport.replies["whois.iana.org"] = Answer("refer: whois.lacnic.net\n");
  // A timed-out referred registry also gives 502, not the root's page.
  transport.replies["whois.lacnic.net"] = {Status::kTimedOut, "", false, "timed out"};
  EXPECT_EQ(Service().Lookup(Query("1.2.3.4")).status, kHttpBadGateway);
}

TEST_F(WhoisServiceTest, CappedReplySaysSo) {
  transport.replies["whois.iana.org"] = {Status::kAnswered, "inetnum: 1.0.0.0", true, ""};
  LookupAnswer answer = Service().Lookup(Query("1.2.3.4"));
  // A capped reply with no trailing newline gets one before the note about the cut.
  EXPECT_EQ(answer.body, "inetnum: 1.0.0.0\n% reply cut at 262144 bytes\n");
}

}  // namespace
}  // namespace orvelta
