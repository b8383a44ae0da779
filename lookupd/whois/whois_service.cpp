#include "lookupd/whois/whois_service.h"

#include <algorithm>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lookupd/escaped_text.h"
#include "lookupd/ping/checked_address.h"
#include "lookupd/whois/whois_reply.h"
#include "registry/national_text.h"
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

// Whole seconds, rounded up, for a Retry-After header: never 0.
long SecondsUp(std::chrono::steady_clock::duration wait) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  return std::max<long>(1, static_cast<long>((ms + 999) / 1000));
}

}  // namespace

struct WhoisService::Walk {
  std::string address_text;
  std::string canonical;
  std::string client;
  std::vector<const WhoisServer*> asked;
  Done done;
};

WhoisService::WhoisService(WhoisTransport& transport, WhoisServer root,
                           std::vector<WhoisServer> allowed, WhoisAnswerCache* cache,
                           ServiceMetrics* metrics, WhoisLimits limits, Clock clock)
    : transport_(transport),
      root_(std::move(root)),
      allowed_(std::move(allowed)),
      cache_(cache),
      metrics_(metrics),
      limits_(limits),
      clock_(std::move(clock)),
      queue_(limits.in_flight),
      budget_(limits.budget) {}

const WhoisServer* WhoisService::AllowedServer(const std::string& name) const {
  auto found = std::find_if(allowed_.begin(), allowed_.end(),
                            [&](const WhoisServer& server) { return server.name == name; });
  return found == allowed_.end() ? nullptr : &*found;
}

void WhoisService::Release(const std::string& server) {
  // Starting the next exchange can end it at once (its turn came too late, or the budget
  // is spent), which releases again: those releases are taken in this loop rather than by
  // recursion, so a long queue ending at once does not deepen the stack.
  struct Pending {
    WhoisService* service;
    std::string server;
  };
  thread_local std::vector<Pending>* pending = nullptr;
  if (pending) {
    pending->push_back({this, server});
    return;
  }
  std::vector<Pending> list{{this, server}};
  pending = &list;
  while (!list.empty()) {
    Pending one = std::move(list.back());
    list.pop_back();
    std::optional<RegistryQueue::Start> next;
    {
      std::lock_guard lock(one.service->mutex_);
      next = one.service->queue_.Finished(one.server);
    }
    if (next) (*next)();
  }
  pending = nullptr;
}

void WhoisService::Exchange(const WhoisServer& server, const std::string& canonical,
                            const std::string& client, StepDone then) {
  const auto queued = clock_();
  auto start = [this, &server, canonical, queued, then]() mutable {
    Send(server, canonical, queued, std::move(then));
  };
  RegistryQueue::Admission admission;
  {
    std::lock_guard lock(mutex_);
    admission = queue_.Enqueue(server.name, client, start);
  }
  if (admission == RegistryQueue::Admission::kStartNow) return start();
  if (admission == RegistryQueue::Admission::kRefused) {
    Step busy;
    busy.busy = true;
    then(std::move(busy));
  }
}

// Holds the registry's place from here until the exchange ends.
void WhoisService::Send(const WhoisServer& server, const std::string& canonical,
                        std::chrono::steady_clock::time_point queued, StepDone then) {
  const auto now = clock_();
  if (now - queued > limits_.queue_wait) {
    Release(server.name);
    Step busy;
    busy.busy = true;
    return then(std::move(busy));
  }
  RegistryBudget::Grant grant;
  {
    std::lock_guard lock(mutex_);
    grant = budget_.Take(server.name, now);
  }
  auto ask = [this, &server, canonical, then]() mutable {
    transport_.AskLater(server, WhoisQueryLine(server, canonical),
                        [this, &server, then = std::move(then)](WhoisExchange reply) {
                          if (metrics_) metrics_->WhoisQuery(server.name, reply.status);
                          Release(server.name);
                          if (reply.status == WhoisExchange::Status::kAnswered) {
                            reply.text = NationalTextToUtf8(reply.text, server.name);
                          }
                          then(Step{std::move(reply)});
                        });
  };
  if (grant.granted && grant.wait <= std::chrono::steady_clock::duration::zero()) return ask();
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(grant.wait);
  if (grant.granted && transport_.After(wait, ask)) return;
  Release(server.name);
  Step spent;
  spent.retry_after = SecondsUp(grant.wait);
  then(std::move(spent));
}

void WhoisService::LookupLater(const QueryParams& params, const std::string& client, Done done) {
  // Letting a request pick the server would make us fetch from anywhere it names.
  auto [first, last] = params.equal_range(kWhoisServerKey);
  for (auto it = first; it != last; ++it) {
    if (it->second != kAutomaticServer) {
      return done(ErrorAnswer(kHttpBadRequest,
                              std::string(kWhoisServerKey) + " must be " + kAutomaticServer,
                              "bad-server"));
    }
  }
  const std::string* query = FirstParam(params, kWhoisQueryKey);
  std::string address_text = query ? *query : "";
  auto address = CheckedAddress(address_text);
  if (!address) return done(NoMatch(address_text));
  // The canonical text, not the request's: it is what reaches the query line, and what
  // answers are kept by, so "2001:DB8::0001" and "2001:db8::1" share one.
  std::string canonical = address->ToText();
  if (!cache_) {
    return AskRegistries(std::make_shared<Walk>(
        Walk{std::move(address_text), std::move(canonical), client, {}, std::move(done)}));
  }
  // A failure to reach the registries is not kept: the next request asks again.
  cache_->AnswerLater(
      canonical,
      [this, canonical, client](std::function<void(LookupAnswer)> hand) {
        AskRegistries(
            std::make_shared<Walk>(Walk{canonical, canonical, client, {}, std::move(hand)}));
      },
      [](const LookupAnswer& answer) { return answer.status == kHttpOk; },
      [this, address_text, done = std::move(done)](AgedAnswer aged) {
        LookupAnswer answer = std::move(aged.answer);
        if (answer.status != kHttpOk) return done(std::move(answer));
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
        done(std::move(answer));
      });
}

LookupAnswer WhoisService::Lookup(const QueryParams& params, const std::string& client) {
  std::promise<LookupAnswer> given;
  auto future = given.get_future();
  LookupLater(params, client,
              [&given](LookupAnswer answer) { given.set_value(std::move(answer)); });
  return future.get();
}

namespace {

// The answer for an exchange that was not made: the registry's budget or queue.
std::optional<LookupAnswer> NotAsked(const WhoisServer& server, long retry_after, bool busy) {
  if (retry_after > 0) {
    LookupAnswer answer = ErrorAnswer(
        kHttpTooManyRequests,
        "whois " + server.name + " has been asked its most for this minute; try again in " +
            std::to_string(retry_after) + " s",
        "registry-budget");
    answer.retry_after_seconds = retry_after;
    return answer;
  }
  if (busy) return ErrorAnswer(kHttpUnavailable, "busy; try again shortly", "registry-busy");
  return std::nullopt;
}

}  // namespace

void WhoisService::AskRegistries(std::shared_ptr<Walk> walk) {
  Exchange(root_, walk->canonical, walk->client, [this, walk](Step step) {
    if (auto refused = NotAsked(root_, step.retry_after, step.busy)) {
      return walk->done(std::move(*refused));
    }
    const WhoisExchange& root_reply = step.reply;
    if (root_reply.status != WhoisExchange::Status::kAnswered) {
      return walk->done(
          ErrorAnswer(kHttpBadGateway, "whois root " + root_reply.reason, "root-failed"));
    }
    auto referral = FindReferral(root_reply.text);
    if (!referral) {
      if (SaysNoRecord(root_reply.text)) return walk->done(NoMatch(walk->address_text));
      return walk->done({kHttpOk, PageText(root_reply, root_), "root-record"});
    }
    const WhoisServer* registry = AllowedServer(*referral);
    // The root's own record stands; the note says why we stopped there.
    if (!registry) {
      return walk->done(Refused(root_reply, root_, *referral, "not on the allow-list"));
    }
    AskNext(walk, registry);
  });
}

void WhoisService::AskNext(std::shared_ptr<Walk> walk, const WhoisServer* registry) {
  walk->asked.push_back(registry);
  Exchange(*registry, walk->canonical, walk->client, [this, walk, registry](Step step) {
    if (auto refused = NotAsked(*registry, step.retry_after, step.busy)) {
      return walk->done(std::move(*refused));
    }
    const WhoisExchange& reply = step.reply;
    if (reply.status != WhoisExchange::Status::kAnswered) {
      return walk->done(
          ErrorAnswer(kHttpBadGateway, "whois registry " + reply.reason, "registry-failed"));
    }
    if (SaysNoRecord(reply.text)) return walk->done(NoMatch(walk->address_text));
    // Space one registry handed to another is answered by the first with a pointer to the
    // second, whose answer names the holder: that pointer is followed, within bounds.
    auto onward = FindRegistryReferral(reply.text);
    if (!onward) return walk->done({kHttpOk, PageText(reply, *registry), "record"});
    auto name = WhoisReferralName(*onward);
    if (!name) return walk->done(Refused(reply, *registry, *onward, "not a whois:// server"));
    const WhoisServer* next = AllowedServer(*name);
    if (!next) return walk->done(Refused(reply, *registry, *onward, "not on the allow-list"));
    const bool seen = SameServer(*next, root_) ||
                      std::any_of(walk->asked.begin(), walk->asked.end(),
                                  [&](const WhoisServer* one) { return SameServer(*one, *next); });
    if (seen) return walk->done(Refused(reply, *registry, *onward, "already asked"));
    if (walk->asked.size() >= kWhoisReferralLimit)
      return walk->done(Refused(reply, *registry, *onward, "too many referrals"));
    AskNext(walk, next);
  });
}

}  // namespace orvelta
