#include "lookupd/whois/whois_service.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace orvelta {
namespace {

using Status = WhoisExchange::Status;

// Answers by server name and remembers every question.
class FakeTransport final : public WhoisTransport {
 public:
  WhoisExchange Ask(const WhoisServer& server, std::string_view query_line) override {
    asked.emplace_back(server.name, std::string(query_line));
    auto found = replies.find(server.name);
    if (found != replies.end()) return found->second;
    return {Status::kUnreachable, "", false, DescribeWhoisServer(server) + " unreachable"};
  }
  std::map<std::string, WhoisExchange> replies;
  std::vector<std::pair<std::string, std::string>> asked;
};

WhoisExchange Answer(std::string text) { return {Status::kAnswered, std::move(text), false, ""}; }

QueryParams Query(const std::string& address) {
  return {{"InputQuery", address}, {"InputServer", kAutomaticServer}};
}

class WhoisServiceTest : public ::testing::Test {
 protected:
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
  EXPECT_EQ(answer.body, "NetRange: 8.0.0.0 - 8.127.255.255\n% answered by whois.arin.net\n");
  using Asked = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(transport.asked,
            (Asked{{"whois.iana.org", "8.8.8.8"}, {"whois.arin.net", "n + 8.8.8.8"}}));
}

// An IPv6 address follows the same referral, and reaches every query line in its one
// canonical form whatever case and compression the request wrote.
TEST_F(WhoisServiceTest, AsksAboutAnIpv6AddressInItsCanonicalForm) {
  transport.replies["whois.iana.org"] = Answer("refer: whois.arin.net\n");
  transport.replies["whois.arin.net"] = Answer("NetRange: 2001:4860:: - 2001:4860:ffff::\n");
  LookupAnswer answer = Service().Lookup(Query("2001:4860:4860:0:0:0:0:8888"));
  EXPECT_EQ(answer.body,
            "NetRange: 2001:4860:: - 2001:4860:ffff::\n% answered by whois.arin.net\n");
  using Asked = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(transport.asked, (Asked{{"whois.iana.org", "2001:4860:4860::8888"},
                                    {"whois.arin.net", "n + 2001:4860:4860::8888"}}));
}

// A registry's answer goes onward only by its ReferralServer line: the root's "refer:"
// key in it is no referral of the registry's.
TEST_F(WhoisServiceTest, ARegistrysReferLineLeadsNowhere) {
  transport.replies["whois.iana.org"] = Answer("refer: whois.ripe.net\n");
  transport.replies["whois.ripe.net"] = Answer("inetnum: 1.0.0.0\nrefer: whois.apnic.net\n");
  LookupAnswer answer = Service().Lookup(Query("1.2.3.4"));
  EXPECT_EQ(answer.body,
            "inetnum: 1.0.0.0\nrefer: whois.apnic.net\n% answered by whois.ripe.net\n");
  EXPECT_EQ(transport.asked.size(), 2u);
}

// ARIN's answer for space transferred to AFRINIC points there; AFRINIC's answer names
// the holder, and it is the page.
constexpr char kTransferredToAfrinic[] =
    "NetRange:       137.158.0.0 - 137.158.255.255\n"
    "NetName:        AFRINIC-137-158-0-0\n"
    "NetType:        Transferred to AfriNIC\n"
    "Organization:   African Network Information Center (AFRINIC)\n"
    "ReferralServer:  whois://whois.afrinic.net\n";
constexpr char kAfrinicRecord[] =
    "inetnum:        137.158.0.0 - 137.158.255.255\n"
    "netname:        UCTNET\n"
    "descr:          University of Cape Town\n"
    "country:        ZA\n"
    "source:         AFRINIC\n";

TEST_F(WhoisServiceTest, FollowsTransferredSpaceToTheRegistryThatHoldsIt) {
  transport.replies["whois.iana.org"] = Answer("refer: whois.arin.net\n");
  transport.replies["whois.arin.net"] = Answer(kTransferredToAfrinic);
  transport.replies["whois.afrinic.net"] = Answer(kAfrinicRecord);
  LookupAnswer answer = Service().Lookup(Query("137.158.1.1"));
  EXPECT_EQ(answer.status, kHttpOk);
  EXPECT_EQ(answer.body, std::string(kAfrinicRecord) + "% answered by whois.afrinic.net\n");
  EXPECT_EQ(answer.outcome, "record");
  using Asked = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(transport.asked, (Asked{{"whois.iana.org", "137.158.1.1"},
                                    {"whois.arin.net", "n + 137.158.1.1"},
                                    {"whois.afrinic.net", "137.158.1.1"}}));
}

// A registry's referral that is not followed leaves that registry's page, with a note
// saying why; the chain never leaves the allow-list, never asks a server twice and ends.
TEST_F(WhoisServiceTest, RefusesOnwardReferralsOffTheListTwiceOrTooDeep) {
  struct Case {
    const char* arin_referral;
    const char* ripe_page;  // when the case lets ARIN's referral reach RIPE
    const char* note;
    std::size_t asked;
  };
  const Case cases[] = {
      {"rwhois://rwhois.example.net:4321", "",
       "% referral to rwhois://rwhois.example.net:4321 not followed: not a whois:// server\n", 2},
      {"whois://whois.evil.example", "",
       "% referral to whois://whois.evil.example not followed: not on the allow-list\n", 2},
      {"whois://whois.arin.net", "",
       "% referral to whois://whois.arin.net not followed: already asked\n", 2},
      {"whois://whois.ripe.net", "inetnum: 1.0.0.0\nReferralServer: whois://whois.arin.net\n",
       "% referral to whois://whois.arin.net not followed: already asked\n", 3},
      {"whois://whois.ripe.net", "inetnum: 1.0.0.0\nReferralServer: whois://whois.iana.org\n",
       "% referral to whois://whois.iana.org not followed: not on the allow-list\n", 3},
      {"whois://whois.ripe.net", "inetnum: 1.0.0.0\nReferralServer: whois://whois.apnic.net\n",
       "% referral to whois://whois.apnic.net not followed: too many referrals\n", 3},
  };
  for (const Case& c : cases) {
    transport = FakeTransport();
    const std::string arin_page =
        std::string("NetRange: 1.0.0.0 - 1.255.255.255\nReferralServer: ") + c.arin_referral + "\n";
    transport.replies["whois.iana.org"] = Answer("refer: whois.arin.net\n");
    transport.replies["whois.arin.net"] = Answer(arin_page);
    transport.replies["whois.ripe.net"] = Answer(c.ripe_page);
    transport.replies["whois.apnic.net"] = Answer("inetnum: 1.0.0.0\n");
    LookupAnswer answer = Service().Lookup(Query("1.2.3.4"));
    EXPECT_EQ(answer.status, kHttpOk) << c.note;
    const std::string page = c.asked == 2
                                 ? arin_page + "% answered by whois.arin.net\n"
                                 : c.ripe_page + std::string("% answered by whois.ripe.net\n");
    EXPECT_EQ(answer.body, page + c.note);
    EXPECT_EQ(answer.outcome, "referral-refused");
    EXPECT_EQ(transport.asked.size(), c.asked) << c.note;
  }
}

TEST_F(WhoisServiceTest, RootWithoutReferralAnswersItsOwnRecord) {
  transport.replies["whois.iana.org"] = Answer("inetnum: 127.0.0.0 - 127.255.255.255\n");
  LookupAnswer answer = Service().Lookup(Query("127.0.0.1"));
  EXPECT_EQ(answer.status, kHttpOk);
  EXPECT_EQ(answer.body, "inetnum: 127.0.0.0 - 127.255.255.255\n% answered by whois.iana.org\n");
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

  transport.replies["whois.iana.org"] = Answer("% This query returned 0 objects.\n");
  EXPECT_EQ(Service().Lookup(Query("1.2.3.4")).body, "No match for 1.2.3.4\n");
}

TEST_F(WhoisServiceTest, NotADottedQuadGivesNoMatchWithoutAskingAnyone) {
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
  EXPECT_EQ(Service().Lookup({}).body, "No match for \n");
  EXPECT_TRUE(transport.asked.empty());
}

TEST_F(WhoisServiceTest, OnlyTheAutomaticServerChoiceIsAccepted) {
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
  LookupAnswer root_down = Service().Lookup(Query("1.2.3.4"));
  EXPECT_EQ(root_down.status, kHttpBadGateway);
  EXPECT_EQ(root_down.body.find('\n'), root_down.body.size() - 1);

  transport.replies["whois.iana.org"] = Answer("refer: whois.lacnic.net\n");
  transport.replies["whois.lacnic.net"] = {Status::kTimedOut, "", false, "timed out"};
  EXPECT_EQ(Service().Lookup(Query("1.2.3.4")).status, kHttpBadGateway);

  // The registry a transfer points at is the one that holds the record: without its
  // answer there is none, and the pointing registry's page would name the wrong holder.
  transport.replies["whois.iana.org"] = Answer("refer: whois.arin.net\n");
  transport.replies["whois.arin.net"] = Answer(kTransferredToAfrinic);
  transport.replies["whois.afrinic.net"] = {Status::kTimedOut, "", false, "timed out"};
  EXPECT_EQ(Service().Lookup(Query("137.158.1.1")).status, kHttpBadGateway);
}

TEST_F(WhoisServiceTest, CappedReplySaysSo) {
  transport.replies["whois.iana.org"] = {Status::kAnswered, "inetnum: 1.0.0.0", true, ""};
  LookupAnswer answer = Service().Lookup(Query("1.2.3.4"));
  EXPECT_EQ(answer.body,
            "inetnum: 1.0.0.0\n% reply cut at 262144 bytes\n% answered by whois.iana.org\n");
}

// Answers at once the servers it has replies for and holds every other exchange until the
// test ends it; waits on its timer are run by the test too.
class HeldTransport final : public WhoisTransport {
 public:
  WhoisExchange Ask(const WhoisServer&, std::string_view) override { return {}; }
  void AskLater(const WhoisServer& server, std::string_view query_line, Done done) override {
    if (auto found = replies.find(server.name); found != replies.end()) {
      return done(found->second);
    }
    held.push_back({server.name, std::string(query_line), std::move(done)});
  }
  bool After(std::chrono::milliseconds delay, std::function<void()> then) override {
    waits.push_back({delay, std::move(then)});
    return true;
  }
  // Ends the oldest exchange held with `server` with a record naming its query.
  std::string EndOne(const std::string& server) {
    for (auto it = held.begin(); it != held.end(); ++it) {
      if (it->server != server) continue;
      Held one = std::move(*it);
      held.erase(it);
      one.done(Answer("inetnum: " + one.line + "\n"));
      return one.line;
    }
    return "";
  }
  struct Held {
    std::string server;
    std::string line;
    Done done;
  };
  std::map<std::string, WhoisExchange> replies;
  std::vector<Held> held;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> waits;
};

// The root refers 198.51.100.x to the Latin-American registry (held) and 203.0.113.x to
// the American one (answers at once).
struct HeldRegistries {
  HeldRegistries() {
    transport.replies["whois.arin.net"] = Answer("NetRange: 203.0.113.0 - 203.0.113.255\n");
  }
  WhoisService Service(WhoisLimits limits) {
    return WhoisService(transport, *ParseWhoisServer("whois.iana.org"),
                        *ParseWhoisServerList(kDefaultWhoisAllowList), nullptr, nullptr, limits,
                        [this] { return now; });
  }
  // Lookups answered so far, by address.
  void Ask(WhoisService& service, const std::string& address, const std::string& client) {
    service.LookupLater(Query(address), client,
                        [this, address](LookupAnswer answer) { answers[address] = answer; });
  }
  HeldTransport transport;
  std::chrono::steady_clock::time_point now{};
  std::map<std::string, LookupAnswer> answers;
};

class RootRefers final : public WhoisTransport {
 public:
  explicit RootRefers(HeldTransport& inner) : inner_(inner) {}
  WhoisExchange Ask(const WhoisServer&, std::string_view) override { return {}; }
  void AskLater(const WhoisServer& server, std::string_view line, Done done) override {
    if (server.name != "whois.iana.org") return inner_.AskLater(server, line, std::move(done));
    done(Answer(line.starts_with("198.51.100.") ? "refer: whois.lacnic.net\n"
                                                : "refer: whois.arin.net\n"));
  }
  bool After(std::chrono::milliseconds delay, std::function<void()> then) override {
    return inner_.After(delay, std::move(then));
  }

 private:
  HeldTransport& inner_;
};

// A crowd holding a silent registry's places: its other questions wait their turn, a
// newcomer's question to another registry is answered at once, and the newcomer's question
// to the held registry goes second in line, not behind the whole crowd.
TEST(WhoisServiceLimits, SilentRegistryHoldsItsCapAndTurnsAreFairByClient) {
  HeldRegistries lab;
  RootRefers transport(lab.transport);
  WhoisService service(transport, *ParseWhoisServer("whois.iana.org"),
                       *ParseWhoisServerList(kDefaultWhoisAllowList), nullptr, nullptr,
                       WhoisLimits{.in_flight = 2}, [&lab] { return lab.now; });
  for (int i = 1; i <= 6; ++i) lab.Ask(service, "198.51.100." + std::to_string(i), "crowd");
  EXPECT_EQ(lab.transport.held.size(), 2u);
  lab.Ask(service, "203.0.113.9", "newcomer");
  ASSERT_EQ(lab.answers.count("203.0.113.9"), 1u);
  EXPECT_EQ(lab.answers["203.0.113.9"].status, kHttpOk);
  lab.Ask(service, "198.51.100.77", "newcomer");
  EXPECT_EQ(lab.transport.held.size(), 2u);

  EXPECT_EQ(lab.transport.EndOne("whois.lacnic.net"), "198.51.100.1");
  EXPECT_EQ(lab.transport.EndOne("whois.lacnic.net"), "198.51.100.2");
  EXPECT_EQ(lab.transport.EndOne("whois.lacnic.net"), "198.51.100.3");   // the crowd's turn
  EXPECT_EQ(lab.transport.EndOne("whois.lacnic.net"), "198.51.100.77");  // then the newcomer's
  EXPECT_EQ(lab.answers["198.51.100.77"].body,
            "inetnum: 198.51.100.77\n% answered by whois.lacnic.net\n");
  EXPECT_EQ(lab.transport.held.size(), 2u);  // the crowd's last two, never more than the cap
  // A turn that comes after the queue's wait is told the service is busy; its place goes on.
  lab.Ask(service, "198.51.100.8", "late");
  lab.now += kDefaultRegistryQueueWait + std::chrono::seconds(1);
  lab.transport.EndOne("whois.lacnic.net");
  lab.transport.EndOne("whois.lacnic.net");
  EXPECT_EQ(lab.answers["198.51.100.8"].status, kHttpUnavailable);
  EXPECT_TRUE(lab.transport.held.empty());
}

// Past its budget a registry is not asked: the request waits briefly for a question that
// is about to be free, or gets 429 with when to come back.
TEST(WhoisServiceLimits, SpentBudgetWaitsBrieflyOrAnswers429WithRetryAfter) {
  HeldRegistries lab;
  lab.transport.replies["whois.iana.org"] = Answer("refer: whois.arin.net\n");
  WhoisLimits limits;
  limits.budget = RegistryBudgetSettings{.per_minute = {{"whois.arin.net", 2}},
                                         .default_per_minute = 0,
                                         .most_wait = std::chrono::seconds(2)};
  WhoisService service = lab.Service(limits);
  lab.Ask(service, "203.0.113.1", "a");
  lab.Ask(service, "203.0.113.2", "b");
  lab.Ask(service, "203.0.113.3", "c");
  EXPECT_EQ(lab.answers["203.0.113.1"].status, kHttpOk);
  EXPECT_EQ(lab.answers["203.0.113.2"].status, kHttpOk);
  const LookupAnswer& refused = lab.answers["203.0.113.3"];
  EXPECT_EQ(refused.status, kHttpTooManyRequests);
  EXPECT_EQ(refused.retry_after_seconds, 30);  // one question every 30 s
  EXPECT_EQ(refused.body,
            "whois whois.arin.net has been asked its most for this minute; try again in 30 s\n");
  EXPECT_TRUE(lab.transport.waits.empty());

  // 29 s on, a question is 1 s away: the request waits for it on a timer.
  lab.now += std::chrono::seconds(29);
  lab.Ask(service, "203.0.113.4", "d");
  EXPECT_EQ(lab.answers.count("203.0.113.4"), 0u);
  ASSERT_EQ(lab.transport.waits.size(), 1u);
  EXPECT_EQ(lab.transport.waits[0].first, std::chrono::milliseconds(1000));
  lab.transport.waits[0].second();
  EXPECT_EQ(lab.answers["203.0.113.4"].status, kHttpOk);
}

}  // namespace
}  // namespace orvelta
