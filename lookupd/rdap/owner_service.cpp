/*
 * Answers /owner requests. It checks the address and turns it into canonical text, then answers
 * from a per-block cache when a fresh kept record covers it; otherwise it asks RDAP and falls back
 * to whois. Impl is shared with the RDAP and worker callbacks so that it outlives any question
 * still running. One mutex guards both the kept list and the in_flight map of callers waiting per
 * address. The first caller for an address starts the question and later callers join its list.
 * Only found owners are kept, never errors.
 */
#include "lookupd/rdap/owner_service.h"

#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "format/ip_address.h"
#include "lookupd/rdap/owner_json.h"
#include "lookupd/rdap/rdap_owner_lookup.h"
#include "registry/address_block.h"
#include "registry/whois_owner.h"
#include "web/peer_text.h"
#include "wire/service_contract.h"
#include "wire/service_words.h"

namespace orvelta {
namespace {

constexpr int kHttpNotFoundStatus = 404;

// One cache entry: the parsed range of the block, the record answered for it, and when it was
// kept, which Find compares with the cache's ttl.
struct Kept {
  AddressRange range;
  OwnerRecord record;
  std::chrono::steady_clock::time_point at;
};

// The whois server the page came from, from the service's closing note; "" without one.
std::string AnsweredBy(std::string_view page) {
  // The last occurrence is taken, since the note closes the page.
  const auto at = page.rfind(kAnsweredByNote);
  if (at == std::string_view::npos) return "";
  page.remove_prefix(at + kAnsweredByNote.size());
  // Only the rest of that line is taken, passed through PeerText with the owner-field cap.
  return PeerText(page.substr(0, page.find('\n')), kOwnerFieldBytes);
}

LookupAnswer Json(int status, std::string body, std::string outcome) {
  LookupAnswer answer{status, std::move(body), std::move(outcome)};
  answer.content_type = "application/json";
  return answer;
}

}  // namespace

struct OwnerService::Impl : std::enable_shared_from_this<OwnerService::Impl> {
  Impl(RdapFetcher* fetcher, CurrentBootstrap bootstrap, WhoisService& whois_service,
       RunBlocking run, WhoisCacheSettings settings, Clock now, RdapQueryBudget* budget)
      : whois(whois_service),
        run_blocking(std::move(run)),
        cache(settings),
        clock(std::move(now)),
        current_bootstrap(std::move(bootstrap)) {
    if (fetcher) rdap = std::make_unique<RdapOwnerLookup>(*fetcher, budget);
  }

  // The kept record of a fresh block holding `address`, moved to the front.
  std::optional<OwnerRecord> Find(const BlockAddress& address) {
    std::lock_guard lock(mutex);
    const auto now = clock();
    // Entries past the ttl are dropped as the walk reaches them. The walk stops at the first
    // match, so stale entries behind it stay until a later walk or Keep's trimming removes them.
    for (auto it = kept.begin(); it != kept.end();) {
      if (now - it->at >= cache.ttl) {
        it = kept.erase(it);
        continue;
      }
      if (RangeHolds(it->range, address)) {
        // splice moves the hit to the front without copying, so the back holds the least recently
        // used entries, which Keep trims first.
        kept.splice(kept.begin(), kept, it);
        return kept.front().record;
      }
      ++it;
    }
    return std::nullopt;
  }

  void Keep(const OwnerRecord& record) {
    // Nothing is kept when the cache is off or the record has no block, since there is no range to
    // match later addresses against.
    if (!cache.On() || !record.owner.block) return;
    // The block is rebuilt as "first - last" text for ParseAddressRange. If that text does not
    // parse, the record is still answered, just not kept.
    const auto range =
        ParseAddressRange(record.owner.block->first + " - " + record.owner.block->last);
    if (!range) return;
    std::lock_guard lock(mutex);
    // A newer record for an overlapping block goes in front, so Find meets it before the older
    // one.
    kept.push_front({*range, record, clock()});
    while (kept.size() > cache.max_entries) kept.pop_back();
  }

  // Answers every request waiting for `address`.
  void Finish(const std::string& address, const LookupAnswer& answer) {
    // The callbacks are moved out under the lock and called after it is released, so a callback
    // that starts another Owner call does not block on the same non-recursive mutex.
    std::vector<std::function<void(LookupAnswer)>> waiting;
    {
      std::lock_guard lock(mutex);
      auto found = in_flight.find(address);
      // With no entry, these waiters were already answered, and a second Finish for the address
      // does nothing.
      if (found == in_flight.end()) return;
      waiting = std::move(found->second);
      in_flight.erase(found);
    }
    for (auto& done : waiting) done(answer);
  }

  void Answered(const std::string& address, const OwnerRecord& record) {
    Keep(record);
    Finish(address, Json(kHttpOk, OwnerJson(address, record), record.source));
  }

  void Fallback(const std::string& address, std::string rdap_reason) {
    auto self = shared_from_this();
    // whois.Lookup blocks, so it runs on run_blocking's workers. The captured self keeps Impl
    // alive until the lookup ends.
    run_blocking([self, address, rdap_reason = std::move(rdap_reason)] {
      QueryParams params{{kWhoisQueryKey, address}};
      const LookupAnswer page = self->whois.Lookup(params);
      const WhoisOwner owner =
          page.status == kHttpOk ? ReadWhoisOwner(page.body, address) : WhoisOwner{};
      if (!owner.Known()) {
        std::string reason = page.status == kHttpOk
                                 ? "the whois answer names no block holding this address"
                                 : "whois could not be asked";
        // When RDAP failed first, its reason leads, as in "the registry could not be asked: …;
        // whois could not be asked".
        if (!rdap_reason.empty()) reason = rdap_reason + "; " + reason;
        return self->Finish(address,
                            Json(kHttpBadGateway, OwnerErrorJson(address, reason), "no-owner"));
      }
      // The record's asked field is the whois server from the page's closing note, and whois gives
      // no handle.
      self->Answered(address, {"whois", AnsweredBy(page.body), "", owner});
    });
  }

  WhoisService& whois;
  RunBlocking run_blocking;
  WhoisCacheSettings cache;
  Clock clock;
  CurrentBootstrap current_bootstrap;
  std::unique_ptr<RdapOwnerLookup> rdap;
  std::mutex mutex;
  std::list<Kept> kept;
  std::map<std::string, std::vector<std::function<void(LookupAnswer)>>> in_flight;
};

OwnerService::OwnerService(RdapFetcher* fetcher, CurrentBootstrap bootstrap, WhoisService& whois,
                           RunBlocking run_blocking, WhoisCacheSettings cache, Clock clock,
                           RdapQueryBudget* budget)
    : impl_(std::make_shared<Impl>(fetcher, std::move(bootstrap), whois, std::move(run_blocking),
                                   cache, std::move(clock), budget)) {}

OwnerService::~OwnerService() = default;

void OwnerService::Owner(const QueryParams& params, std::function<void(LookupAnswer)> done) {
  const std::string* given = FirstParam(params, kOwnerAddressKey);
  if (!given || given->empty()) {
    return done(
        Json(kHttpBadRequest, OwnerErrorJson("", "no address given (addr=)"), "bad-request"));
  }
  // The query echoed in errors is at most the first 64 bytes of what was given; found answers echo
  // the canonical address instead.
  const std::string query = given->substr(0, 64);
  const auto ip = ParseIpAddress(*given);
  if (!ip) {
    return done(Json(kHttpBadRequest, OwnerErrorJson(query, "not an IP address"), "bad-request"));
  }
  // The canonical text keys in_flight, so different spellings of one address share one question.
  const std::string address = ip->ToText();
  const auto block_address = ParseBlockAddress(address);
  if (!block_address) {
    return done(Json(kHttpBadRequest, OwnerErrorJson(query, "not an IP address"), "bad-request"));
  }
  // A cache hit answers at once with outcome "kept" and never joins in_flight.
  if (auto record = impl_->Find(*block_address)) {
    return done(Json(kHttpOk, OwnerJson(address, *record), "kept"));
  }
  {
    std::lock_guard lock(impl_->mutex);
    auto& waiting = impl_->in_flight[address];
    waiting.push_back(std::move(done));
    // Only the first caller goes on to ask; later ones are answered by its Finish.
    if (waiting.size() > 1) return;  // the first one's question answers it
  }
  auto bootstrap = impl_->current_bootstrap ? impl_->current_bootstrap() : nullptr;
  // With no RDAP lookup or no usable bootstrap, whois is asked with no RDAP reason to put before
  // its own.
  if (!impl_->rdap || !bootstrap || bootstrap->Empty()) return impl_->Fallback(address, "");
  impl_->rdap->Lookup(address, std::move(bootstrap), [impl = impl_, address](RdapOutcome outcome) {
    switch (outcome.kind) {
      case RdapOutcome::Kind::kOwner:
        return impl->Answered(
            address, {"rdap", outcome.asked, outcome.network.handle, outcome.network.owner});
      case RdapOutcome::Kind::kNotFound:
        return impl->Finish(address, Json(kHttpNotFoundStatus,
                                          OwnerErrorJson(address, outcome.reason), "not-found"));
      case RdapOutcome::Kind::kRateLimited: {
        LookupAnswer answer =
            Json(kHttpTooManyRequests, OwnerErrorJson(address, outcome.reason), "registry-busy");
        // A retry_after of -1 (none sent) or 0 becomes kDefaultOwnerRetryAfter.
        answer.retry_after_seconds =
            outcome.retry_after > 0 ? outcome.retry_after : kDefaultOwnerRetryAfter;
        return impl->Finish(address, answer);
      }
      // Only kFailed goes on to whois; not-found and rate-limited answers are final.
      case RdapOutcome::Kind::kFailed:
        return impl->Fallback(address, outcome.reason);
    }
  });
}

}  // namespace orvelta
