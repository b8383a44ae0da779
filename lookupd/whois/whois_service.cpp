#include "lookupd/whois/whois_service.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "lookupd/escaped_text.h"
#include "lookupd/ping/checked_address.h"
#include "lookupd/whois/whois_reply.h"
#include "wire/service_contract.h"
#include "wire/service_words.h"

namespace orvelta {
namespace {

// The text is the request's own: as on the ping page, its control bytes are escaped so
// that the page carries none of them, and a well-formed address reads as it is.
LookupAnswer NoMatch(const std::string& address_text) {
  return {kHttpOk, std::string(kNoMatchWord) + " " + EscapedText(address_text) + "\n", "no-match"};
}

// The reply of `server` as the page, with a closing note when it was cut at the cap so
// that a reader knows the text is incomplete, and one naming the server: the American
// and Latin-American registries' pages do not say whose they are.
std::string PageText(const WhoisExchange& exchange, const WhoisServer& server) {
  std::string page = exchange.text;
  if (!page.empty() && page.back() != '\n') page += '\n';
  if (exchange.capped) page += "% reply cut at " + std::to_string(kWhoisReplyCap) + " bytes\n";
  page += std::string(kAnsweredByNote) + server.name + "\n";
  return page;
}

// A referral is a line of the page; the note repeats no more of it than a server name needs.
constexpr std::size_t kReferralNoteBytes = 255;

// Two entries that name one server, or reach one address, are one server.
bool SameServer(const WhoisServer& a, const WhoisServer& b) {
  return a.name == b.name || (a.host == b.host && a.port == b.port);
}

// `reply`'s page, which stands, with a closing note saying why its referral to `referral`
// was not followed.
LookupAnswer Refused(const WhoisExchange& reply, const WhoisServer& server,
                     const std::string& referral, const std::string& why) {
  std::string page = PageText(reply, server);
  page +=
      "% referral to " + referral.substr(0, kReferralNoteBytes) + " not followed: " + why + "\n";
  return {kHttpOk, std::move(page), "referral-refused"};
}

}  // namespace

WhoisService::WhoisService(WhoisTransport& transport, WhoisServer root,
                           std::vector<WhoisServer> allowed, WhoisAnswerCache* cache,
                           ServiceMetrics* metrics)
    : transport_(transport),
      root_(std::move(root)),
      allowed_(std::move(allowed)),
      cache_(cache),
      metrics_(metrics) {}

WhoisExchange WhoisService::Ask(const WhoisServer& server, const std::string& canonical) {
  WhoisExchange reply = transport_.Ask(server, WhoisQueryLine(server, canonical));
  if (metrics_) metrics_->WhoisQuery(server.name, reply.status);
  return reply;
}

const WhoisServer* WhoisService::AllowedServer(const std::string& name) const {
  auto found = std::find_if(allowed_.begin(), allowed_.end(),
                            [&](const WhoisServer& server) { return server.name == name; });
  return found == allowed_.end() ? nullptr : &*found;
}

LookupAnswer WhoisService::Lookup(const QueryParams& params) {
  // Letting a request pick the server would make us fetch from anywhere it names.
  auto [first, last] = params.equal_range(kWhoisServerKey);
  for (auto it = first; it != last; ++it) {
    if (it->second != kAutomaticServer) {
      return ErrorAnswer(kHttpBadRequest,
                         std::string(kWhoisServerKey) + " must be " + kAutomaticServer,
                         "bad-server");
    }
  }
  const std::string* query = FirstParam(params, kWhoisQueryKey);
  std::string address_text = query ? *query : "";
  auto address = CheckedAddress(address_text);
  if (!address) return NoMatch(address_text);
  // The canonical text, not the request's: it is what reaches the query line, and what
  // answers are kept by, so "2001:DB8::0001" and "2001:db8::1" share one.
  std::string canonical = address->ToText();
  if (!cache_) return AskRegistries(address_text, canonical);
  // A failure to reach the registries is not kept: the next request asks again.
  AgedAnswer aged = cache_->Answer(
      canonical, [&] { return AskRegistries(canonical, canonical); },
      [](const LookupAnswer& answer) { return answer.status == kHttpOk; });
  LookupAnswer answer = std::move(aged.answer);
  if (answer.status != kHttpOk) return answer;
  answer.age_seconds = aged.age.count();
  // Our own no-match page names the address as this request wrote it.
  if (answer.outcome == "no-match") answer.body = NoMatch(address_text).body;
  if (aged.source == AgedAnswer::Source::kKept) {
    answer.outcome += ",cached";
    if (metrics_) metrics_->WhoisCacheHit();
  }
  if (aged.source == AgedAnswer::Source::kShared) {
    answer.outcome += ",shared";
    if (metrics_) metrics_->WhoisMerged();
  }
  return answer;
}

LookupAnswer WhoisService::AskRegistries(const std::string& address_text,
                                         const std::string& canonical) {
  WhoisExchange root_reply = Ask(root_, canonical);
  if (root_reply.status != WhoisExchange::Status::kAnswered) {
    return ErrorAnswer(kHttpBadGateway, "whois root " + root_reply.reason, "root-failed");
  }
  auto referral = FindReferral(root_reply.text);
  if (!referral) {
    if (SaysNoRecord(root_reply.text)) return NoMatch(address_text);
    return {kHttpOk, PageText(root_reply, root_), "root-record"};
  }
  const WhoisServer* registry = AllowedServer(*referral);
  // The root's own record stands; the note says why we stopped there.
  if (!registry) return Refused(root_reply, root_, *referral, "not on the allow-list");
  std::vector<const WhoisServer*> asked;
  while (true) {
    asked.push_back(registry);
    WhoisExchange reply = Ask(*registry, canonical);
    if (reply.status != WhoisExchange::Status::kAnswered) {
      return ErrorAnswer(kHttpBadGateway, "whois registry " + reply.reason, "registry-failed");
    }
    if (SaysNoRecord(reply.text)) return NoMatch(address_text);
    // Space one registry handed to another is answered by the first with a pointer to the
    // second, whose answer names the holder: that pointer is followed, within bounds.
    auto onward = FindRegistryReferral(reply.text);
    if (!onward) return {kHttpOk, PageText(reply, *registry), "record"};
    auto name = WhoisReferralName(*onward);
    if (!name) return Refused(reply, *registry, *onward, "not a whois:// server");
    const WhoisServer* next = AllowedServer(*name);
    if (!next) return Refused(reply, *registry, *onward, "not on the allow-list");
    const bool seen = SameServer(*next, root_) ||
                      std::any_of(asked.begin(), asked.end(),
                                  [&](const WhoisServer* one) { return SameServer(*one, *next); });
    if (seen) return Refused(reply, *registry, *onward, "already asked");
    if (asked.size() >= kWhoisReferralLimit)
      return Refused(reply, *registry, *onward, "too many referrals");
    registry = next;
  }
}

}  // namespace orvelta
