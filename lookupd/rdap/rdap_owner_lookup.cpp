/*
 * Follows one RDAP question from the bootstrap's first server, through permitted redirects, to an
 * RdapOutcome. Lookup picks the first server the bootstrap lists for the address. Ask charges that
 * registry's budget, fetches, and classifies the reply. On a redirect to a server the bootstrap
 * also names, Ask calls itself again. Every branch ends in one call to done or to Ask.
 */
#include "lookupd/rdap/rdap_owner_lookup.h"

#include <algorithm>

#include "registry/address_block.h"

namespace orvelta {
namespace {

constexpr int kHttpNotFoundStatus = 404;
constexpr int kHttpTooManyStatus = 429;

// The kind stays at the default kFailed; callers set it themselves for not-found and rate-limited
// outcomes.
RdapOutcome Failed(std::string asked, std::string reason) {
  RdapOutcome outcome;
  outcome.asked = std::move(asked);
  outcome.reason = std::move(reason);
  return outcome;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

void RdapOwnerLookup::Lookup(const std::string& address,
                             std::shared_ptr<const RdapBootstrap> bootstrap, Done done) {
  const auto parsed = ParseBlockAddress(address);
  const auto servers =
      parsed && bootstrap ? bootstrap->ServersFor(*parsed) : std::vector<RdapUrl>{};
  // An address that does not parse and a null bootstrap end here too, as kFailed with an empty
  // asked.
  if (servers.empty()) return done(Failed("", "no registry serves this address over RDAP"));
  // Only the first listed server is asked, and the redirect count starts at 0.
  Ask(RdapIpQuery(servers.front(), address), address, std::move(bootstrap), 0, std::move(done));
}

void RdapOwnerLookup::Ask(RdapUrl url, std::string address,
                          std::shared_ptr<const RdapBootstrap> bootstrap, int redirects,
                          Done done) {
  const std::string asked = RdapUrlText(url);
  std::chrono::seconds wait{0};
  // The budget is keyed by host and port joined by a colon. A refusal becomes kRateLimited without
  // any fetch.
  if (budget_ && !budget_->Take(url.host + ":" + std::to_string(url.port), &wait)) {
    RdapOutcome outcome = Failed(asked, "the registry's query budget is spent; try later");
    outcome.kind = RdapOutcome::Kind::kRateLimited;
    // The wait is whole seconds and may truncate to 0, so retry_after is raised to at least 1.
    outcome.retry_after = std::max<long>(1, static_cast<long>(wait.count()));
    return done(std::move(outcome));
  }
  // The callback captures this, so the lookup must outlive every fetch still running. The address
  // and the bootstrap pointer are copied in so a redirect can reuse them.
  fetcher_.Fetch(url, [this, asked, host = url.host, address, bootstrap, redirects,
                       done = std::move(done)](RdapReply reply) mutable {
    if (reply.status == RdapReply::Status::kTooLarge) {
      return done(Failed(asked, "the registry's answer is too large"));
    }
    if (reply.status != RdapReply::Status::kAnswered) {
      return done(Failed(asked, "the registry could not be asked: " + reply.reason));
    }
    if (IsRedirect(reply.http_status)) {
      const auto next = ParseRdapUrl(reply.location);
      // A redirect is followed only when its Location parses and the bootstrap names that server,
      // so a reply cannot steer the lookup to any other host.
      if (!next || !bootstrap->NamesServer(*next)) {
        return done(
            Failed(asked, "the registry redirected to a server the bootstrap does not name"));
      }
      // redirects counts the redirects already followed. With kRdapRedirectLimit at 2, the first
      // and second redirects are followed and a third is refused.
      if (redirects >= kRdapRedirectLimit) {
        return done(Failed(asked, "the registries redirected too many times"));
      }
      return Ask(*next, std::move(address), std::move(bootstrap), redirects + 1, std::move(done));
    }
    if (reply.http_status == kHttpNotFoundStatus) {
      RdapOutcome outcome = Failed(asked, "the registry holds no network for this address");
      outcome.kind = RdapOutcome::Kind::kNotFound;
      return done(std::move(outcome));
    }
    if (reply.http_status == kHttpTooManyStatus) {
      RdapOutcome outcome = Failed(asked, "the registry asks us to slow down");
      outcome.kind = RdapOutcome::Kind::kRateLimited;
      outcome.retry_after = reply.retry_after;
      return done(std::move(outcome));
    }
    // Any other status, including 3xx codes that IsRedirect does not list, is a failure.
    if (reply.http_status != 200) {
      return done(Failed(asked, "the registry answered HTTP " + std::to_string(reply.http_status)));
    }
    auto read = ReadRdapNetwork(reply.body, address);
    if (auto* error = std::get_if<RdapReadError>(&read)) {
      return done(Failed(asked, "the registry's answer gave no owner: " + error->reason));
    }
    RdapOutcome outcome;
    outcome.kind = RdapOutcome::Kind::kOwner;
    outcome.network = std::move(std::get<RdapNetwork>(read));
    outcome.asked = asked;
    // When the answer names no registry, the host asked in this step is used, which after a
    // redirect is the redirect's target.
    if (outcome.network.owner.registry.empty()) outcome.network.owner.registry = host;
    done(std::move(outcome));
  });
}

}  // namespace orvelta
