// The /owner rules with a fake fetcher and a whois transport that reaches nothing:
// requests for an address being asked share its one question, an address inside a
// block already read is answered from it until the block's time is up, and the answer
// is JSON whatever happens.
#include "lookupd/rdap/owner_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace orvelta {
namespace {

using Json = nlohmann::json;

class HeldFetcher final : public RdapFetcher {
 public:
  void Fetch(const RdapUrl& url, Done done) override {
    asked.push_back(RdapUrlText(url));
    held.push_back(std::move(done));
  }
  void Answer(std::size_t index, std::string body) {
    held[index]({RdapReply::Status::kAnswered, 200, std::move(body), "", -1, ""});
  }
  std::vector<std::string> asked;
  std::vector<Done> held;
};

class NoWhois final : public WhoisTransport {
 public:
  WhoisExchange Ask(const WhoisServer&, std::string_view) override { return {}; }
};

constexpr char kNetwork[] =
    R"({"startAddress":"198.51.100.0","endAddress":"198.51.100.255","port43":"whois.example.net",
        "entities":[{"roles":["registrant"],"vcardArray":["vcard",[["fn",{},"text","Holder"]]]}]})";

struct Fixture {
  Fixture() {
    auto read = std::make_shared<RdapBootstrap>();
    EXPECT_TRUE(read->Read(R"({"services":[[["198.51.100.0/24"],["https://r.example/"]]]})",
                           RdapBootstrap::Kind::kAddresses));
    bootstrap = read;
  }
  std::vector<LookupAnswer> Ask(OwnerService& owner, const std::string& address) {
    std::vector<LookupAnswer>* into = &answers;
    owner.Owner({{kOwnerAddressKey, address}},
                [into](LookupAnswer answer) { into->push_back(std::move(answer)); });
    return answers;
  }
  HeldFetcher fetcher;
  NoWhois transport;
  WhoisService whois{transport, WhoisServer{"root", "127.0.0.1", 4343}, {}};
  std::shared_ptr<const RdapBootstrap> bootstrap;
  std::chrono::steady_clock::time_point now{};
  std::vector<LookupAnswer> answers;
};

TEST(OwnerServiceTest, SharesOneQuestionAndKeepsTheBlock) {
  Fixture f;
  OwnerService owner(
      &f.fetcher, [&f] { return f.bootstrap; }, f.whois, [](std::function<void()> job) { job(); },
      WhoisCacheSettings{}, [&f] { return f.now; });
  f.Ask(owner, "198.51.100.7");
  f.Ask(owner, "198.51.100.7");
  ASSERT_EQ(f.fetcher.asked.size(), 1u);
  EXPECT_TRUE(f.answers.empty());
  f.fetcher.Answer(0, kNetwork);
  ASSERT_EQ(f.answers.size(), 2u);
  for (const LookupAnswer& answer : f.answers) {
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(Json::parse(answer.body)["holder"], "Holder");
  }

  // Another address of the block: kept, no question, its own query in the answer.
  f.Ask(owner, "198.51.100.200");
  EXPECT_EQ(f.fetcher.asked.size(), 1u);
  ASSERT_EQ(f.answers.size(), 3u);
  EXPECT_EQ(Json::parse(f.answers.back().body)["query"], "198.51.100.200");

  // Past the whois cache's age the block is asked about again.
  f.now += kDefaultWhoisCacheTtl;
  f.Ask(owner, "198.51.100.7");
  EXPECT_EQ(f.fetcher.asked.size(), 2u);
}

TEST(OwnerServiceTest, EveryAnswerIsJson) {
  Fixture f;
  OwnerService owner(
      &f.fetcher, [&f] { return f.bootstrap; }, f.whois, [](std::function<void()> job) { job(); },
      WhoisCacheSettings{});
  f.Ask(owner, "");
  f.Ask(owner, "\"<script>");
  f.Ask(owner, "203.0.113.9");  // no bootstrap entry, and whois reaches nothing
  ASSERT_EQ(f.answers.size(), 3u);
  const int statuses[] = {400, 400, 502};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.answers[i].status, statuses[i]);
    const Json body = Json::parse(f.answers[i].body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << f.answers[i].body;
    EXPECT_EQ(body["version"], 1);
    EXPECT_FALSE(body.value("error", "").empty());
  }
  EXPECT_EQ(Json::parse(f.answers[1].body)["query"], "\"<script>");
}

}  // namespace
}  // namespace orvelta
