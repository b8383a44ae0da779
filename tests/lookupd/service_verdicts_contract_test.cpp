// The contract between the service and the app: every kind of page the service writes
// is read by the app's own verdicts, and each row ends as a person would expect. The
// pages come from the real PingService and WhoisService over fakes, not from copies.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "fake_echo_prober.h"
#include "lookupd/http/request_target.h"
#include "lookupd/ping/checked_address.h"
#include "lookupd/ping/ping_request.h"
#include "lookupd/ping/ping_service.h"
#include "lookupd/whois/whois_service.h"
#include "probes/icmp_packet.h"
#include "web/page_verdicts.h"
#include "web/service_urls.h"

namespace orvelta {
namespace {

using testing::FakeEchoProberSource;
using namespace std::chrono_literals;

EchoReply Reply(const char* from, std::uint8_t status) {
  EchoReply reply;
  reply.address = NetworkOrder(*CheckedAddress(from));
  reply.status = status;
  reply.round_trip_ms = 3;
  reply.options.ttl = 60;
  return reply;
}

// What the app makes of a page the service answered with `status`: a failed fetch for
// anything but 2xx, as the page fetcher reports it.
FetchResult Fetched(const LookupAnswer& answer) {
  const bool ok = answer.status >= 200 && answer.status < 300;
  return FetchResult{ok, answer.body};
}

struct PingCase {
  const char* name;
  std::vector<std::optional<EchoReply>> script;
  const char* address;
  bool public_only;
  const char* verdict;
};

TEST(ServiceVerdictsContract, EveryPingPageKindGetsItsVerdict) {
  const PingCase cases[] = {
      {"reply", {Reply("198.51.100.7", kIcmpEchoReply)}, "198.51.100.7", false, kStatusPassed},
      {"time-out", {std::nullopt}, "198.51.100.7", false, kStatusFailed},
      {"router report, TTL",
       {Reply("203.0.113.1", kIcmpTimeExceeded)},
       "198.51.100.7",
       false,
       kStatusFailed},
      {"router report, unreachable",
       {Reply("203.0.113.1", kIcmpDestinationUnreachable)},
       "198.51.100.7",
       false,
       kStatusFailed},
      {"reply then time-out",
       {Reply("198.51.100.7", kIcmpEchoReply), std::nullopt},
       "198.51.100.7",
       false,
       kStatusFailed},
      {"bad destination, malformed", {}, "1.2.3.999", false, kStatusFailed},
      {"bad destination, refused when public", {}, "10.0.0.1", true, kStatusFailed},
  };
  for (const PingCase& c : cases) {
    FakeEchoProberSource probers;
    probers.script.assign(c.script.begin(), c.script.end());
    PingService ping(probers, PingSettings{.public_only = c.public_only, .interval = 0ms});
    const std::string count = std::to_string(std::max<std::size_t>(c.script.size(), 1));
    const LookupAnswer answer = ping.Ping({{"addr", c.address}, {"count", count}});
    EXPECT_EQ(PingVerdict(Fetched(answer)), c.verdict) << c.name << ":\n" << answer.body;
  }
}

// Answers every question with one fixed exchange.
class OneReplyTransport final : public WhoisTransport {
 public:
  explicit OneReplyTransport(WhoisExchange reply) : reply_(std::move(reply)) {}
  WhoisExchange Ask(const WhoisServer&, std::string_view) override { return reply_; }

 private:
  WhoisExchange reply_;
};

TEST(ServiceVerdictsContract, EveryWhoisPageKindGetsItsVerdict) {
  using Status = WhoisExchange::Status;
  struct Case {
    const char* name;
    WhoisExchange exchange;
    const char* address;
    const char* verdict;
  };
  const Case cases[] = {
      {"registry text",
       {Status::kAnswered, "inetnum: 198.51.100.0\n", false, ""},
       "198.51.100.7",
       kStatusPassed},
      {"no record",
       {Status::kAnswered, "%ERROR:101: no entries found\n", false, ""},
       "198.51.100.7",
       kStatusFailed},
      {"not an address", {Status::kAnswered, "inetnum: x\n", false, ""}, "1.2.3", kStatusFailed},
      {"502, root timed out",
       {Status::kTimedOut, "", false, "timed out"},
       "198.51.100.7",
       kStatusFailed},
      {"502, root unreachable",
       {Status::kUnreachable, "", false, "refused"},
       "198.51.100.7",
       kStatusFailed},
  };
  for (const Case& c : cases) {
    OneReplyTransport transport(c.exchange);
    WhoisService whois(transport, *ParseWhoisServer("whois.test"), {});
    const LookupAnswer answer =
        whois.Lookup({{"InputQuery", c.address}, {"InputServer", kAutomaticServer}});
    EXPECT_EQ(WhoisVerdict(Fetched(answer)), c.verdict) << c.name << ":\n" << answer.body;
  }
}

// The URLs the app builds are the requests the service reads: the right endpoint, the
// address under its key, and a ping that asks exactly the service's defaults.
TEST(ServiceVerdictsContract, TheAppsUrlsAreWhatTheServiceReads) {
  constexpr std::string_view kBase = "http://127.0.0.1:8780";
  const std::string address = "198.51.100.7 &x";  // a key separator must stay in the value

  const auto ping = ParseRequestTarget(PingUrl(kBase, address).substr(kBase.size()));
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->path, kPingPath);
  const PingRequestParse parse = ParsePingRequest(ping->params);
  ASSERT_TRUE(parse.request) << parse.error;
  const PingRequest defaults;
  EXPECT_EQ(parse.request->address, address);
  EXPECT_EQ(parse.request->count, defaults.count);
  EXPECT_EQ(parse.request->timeout, defaults.timeout);
  EXPECT_EQ(parse.request->size, defaults.size);
  EXPECT_EQ(parse.request->ttl, defaults.ttl);

  const auto whois = ParseRequestTarget(WhoisUrl(kBase, address).substr(kBase.size()));
  ASSERT_TRUE(whois);
  EXPECT_EQ(whois->path, kWhoisPath);
  ASSERT_TRUE(FirstParam(whois->params, kWhoisQueryKey));
  EXPECT_EQ(*FirstParam(whois->params, kWhoisQueryKey), address);
  ASSERT_TRUE(FirstParam(whois->params, kWhoisServerKey));
  EXPECT_EQ(*FirstParam(whois->params, kWhoisServerKey), kAutomaticServer);
}

}  // namespace
}  // namespace orvelta
