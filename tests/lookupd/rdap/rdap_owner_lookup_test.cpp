// The RDAP redirect rules with a fake fetcher: which server is asked first, which
// redirects are followed, how far, and what a spent budget or a registry's refusal
// gives.
#include "lookupd/rdap/rdap_owner_lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace orvelta {
namespace {

// Answers each fetch at once from replies keyed by URL text, and records each URL asked. An
// unknown URL fails with the reason refused, standing in for a refused connection.
class FakeFetcher final : public RdapFetcher {
 public:
  void Fetch(const RdapUrl& url, Done done) override {
    asked.push_back(RdapUrlText(url));
    auto found = replies.find(RdapUrlText(url));
    done(found == replies.end() ? RdapReply{RdapReply::Status::kFailed, 0, "", "", -1, "refused"}
                                : found->second);
  }
  std::map<std::string, RdapReply> replies;
  std::vector<std::string> asked;
};

// A 301 answer whose redirect target is to.
RdapReply Redirect(std::string to) {
  return {RdapReply::Status::kAnswered, 301, "", std::move(to), -1, ""};
}
// A 200 body describing the block from start to end. The lookup checks that the block holds the
// asked address.
RdapReply Network(std::string start, std::string end) {
  return {RdapReply::Status::kAnswered,
          200,
          R"({"handle":"H","port43":"whois.example.net","startAddress":")" + start +
              R"(","endAddress":")" + end + R"("})",
          "",
          -1,
          ""};
}

// A per-server budget that records each server asked. Once left reaches zero it refuses and sets a
// 42 s wait.
class FakeBudget final : public RdapQueryBudget {
 public:
  bool Take(const std::string& server, std::chrono::seconds* wait) override {
    taken.push_back(server);
    if (left == 0) {
      *wait = std::chrono::seconds(42);
      return false;
    }
    --left;
    return true;
  }
  int left = 100;
  std::vector<std::string> taken;
};

std::shared_ptr<const RdapBootstrap> Bootstrap() {
  auto bootstrap = std::make_shared<RdapBootstrap>();
  // Three registries: one with a path after the host, one plain, and one on port 8443. An address
  // in none of these /8s has no registry.
  EXPECT_TRUE(bootstrap->Read(R"({"services":[
      [["137.0.0.0/8"],["https://a.example/rdap/"]],
      [["41.0.0.0/8"],["https://b.example/"]],
      [["196.0.0.0/8"],["https://c.example:8443/"]]]})",
                              RdapBootstrap::Kind::kAddresses));
  return bootstrap;
}

RdapOutcome LookUp(RdapOwnerLookup& lookup, const std::string& address) {
  std::optional<RdapOutcome> got;
  // The fake fetcher answers synchronously, so the callback must have run before Lookup returns.
  lookup.Lookup(address, Bootstrap(), [&](RdapOutcome outcome) { got = std::move(outcome); });
  EXPECT_TRUE(got);
  return got.value_or(RdapOutcome{});
}

TEST(RdapOwnerLookupTest, FollowsRedirectsOnlyToServersTheBootstrapNames) {
  FakeFetcher fetcher;
  RdapOwnerLookup lookup(fetcher);
  // The first question goes to the bootstrap server for 137/8, as its base URL plus ip/ and the
  // address.
  fetcher.replies["https://a.example/rdap/ip/137.158.1.1"] =
      Redirect("https://b.example/ip/137.158.1.1");
  fetcher.replies["https://b.example/ip/137.158.1.1"] = Network("137.158.0.0", "137.158.255.255");
  RdapOutcome outcome = LookUp(lookup, "137.158.1.1");
  EXPECT_EQ(outcome.kind, RdapOutcome::Kind::kOwner);
  EXPECT_EQ(outcome.asked, "https://b.example/ip/137.158.1.1");
  EXPECT_EQ(outcome.network.owner.registry, "EXAMPLE");

  // Elsewhere, the same host on another port, a user part, plain http: not followed.
  for (const char* to :
       {"https://evil.example/ip/137.158.1.2", "https://b.example:444/ip/x",
        "https://b.example@evil.example/", "http://b.example/ip/137.158.1.2", ""}) {
    fetcher.replies["https://a.example/rdap/ip/137.158.1.2"] = Redirect(to);
    fetcher.asked.clear();
    outcome = LookUp(lookup, "137.158.1.2");
    EXPECT_EQ(outcome.kind, RdapOutcome::Kind::kFailed) << to;
    EXPECT_EQ(fetcher.asked.size(), 1u) << to;
  }

  // A loop between named servers ends after kRdapRedirectLimit redirects.
  fetcher.replies["https://a.example/rdap/ip/137.158.1.3"] = Redirect("https://b.example/x");
  fetcher.replies["https://b.example/x"] = Redirect("https://a.example/rdap/ip/137.158.1.3");
  fetcher.asked.clear();
  outcome = LookUp(lookup, "137.158.1.3");
  EXPECT_EQ(outcome.kind, RdapOutcome::Kind::kFailed);
  EXPECT_EQ(outcome.reason, "the registries redirected too many times");
  EXPECT_EQ(fetcher.asked.size(), static_cast<std::size_t>(kRdapRedirectLimit + 1));
}

TEST(RdapOwnerLookupTest, EachAnswerKindGivesItsOutcome) {
  FakeFetcher fetcher;
  FakeBudget budget;
  RdapOwnerLookup lookup(fetcher, &budget);
  // The answers cover 404, a 429 carrying 30 s, an oversized body, a block that does not hold the
  // address, and 500.
  fetcher.replies["https://b.example/ip/41.0.0.1"] = {
      RdapReply::Status::kAnswered, 404, "", "", -1, ""};
  fetcher.replies["https://b.example/ip/41.0.0.2"] = {
      RdapReply::Status::kAnswered, 429, "", "", 30, ""};
  fetcher.replies["https://b.example/ip/41.0.0.3"] = {
      RdapReply::Status::kTooLarge, 0, "", "", -1, ""};
  fetcher.replies["https://b.example/ip/41.0.0.4"] = Network("198.51.100.0", "198.51.100.255");
  fetcher.replies["https://b.example/ip/41.0.0.5"] = {
      RdapReply::Status::kAnswered, 500, "", "", -1, ""};
  const struct {
    const char* address;
    RdapOutcome::Kind kind;
    long retry_after;
  } cases[] = {
      {"41.0.0.1", RdapOutcome::Kind::kNotFound, -1},
      {"41.0.0.2", RdapOutcome::Kind::kRateLimited, 30},
      {"41.0.0.3", RdapOutcome::Kind::kFailed, -1},
      // An answer for a block that does not hold the address is no answer.
      {"41.0.0.4", RdapOutcome::Kind::kFailed, -1},
      {"41.0.0.5", RdapOutcome::Kind::kFailed, -1},
      {"196.1.1.1", RdapOutcome::Kind::kFailed, -1},  // refused connection
      {"9.9.9.9", RdapOutcome::Kind::kFailed, -1},    // no registry in the bootstrap
  };
  for (const auto& one : cases) {
    const RdapOutcome outcome = LookUp(lookup, one.address);
    EXPECT_EQ(outcome.kind, one.kind) << one.address;
    EXPECT_EQ(outcome.retry_after, one.retry_after) << one.address;
    EXPECT_FALSE(outcome.reason.empty()) << one.address;
  }
  EXPECT_EQ(budget.taken.back(), "c.example:8443");

  // Past the registry's budget nothing is sent.
  budget.left = 0;
  fetcher.asked.clear();
  // With the budget spent the lookup is rate limited, passes on the budget's 42 s, and fetches
  // nothing.
  const RdapOutcome spent = LookUp(lookup, "41.0.0.1");
  EXPECT_EQ(spent.kind, RdapOutcome::Kind::kRateLimited);
  EXPECT_EQ(spent.retry_after, 42);
  EXPECT_TRUE(fetcher.asked.empty());
}

}  // namespace
}  // namespace orvelta
