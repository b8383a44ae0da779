/*
 * Keeps the service's Prometheus counters, gauges and histograms in one registry and renders them
 * as exposition text. Impl's constructor registers every family and creates each labelled series
 * it expects ahead of time, keeping raw pointers to them. The recording calls can then just find a
 * pointer and bump it, and every series shows in the text at zero from the start. Only a request
 * status outside kStatuses goes back to its family for a new series. Exposition collects the whole
 * registry each time it is called.
 */
#include "lookupd/metrics/service_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <map>
#include <utility>

#include "lookupd/lookup_answer.h"
#include "wire/service_contract.h"

namespace orvelta {
namespace {

using prometheus::Counter;
using prometheus::Gauge;
using prometheus::Histogram;

// Indexes the per-endpoint arrays, so its order must match kEndpointNames.
enum Endpoint : std::size_t { kPingEndpoint, kWhoisEndpoint, kHealthEndpoint, kOtherEndpoint };
constexpr std::array<const char*, 4> kEndpointNames = {"ping", "whois", "healthz", "other"};

// A ping outcome other than reply or no-reply counts as an error only at this status or above.
constexpr int kFirstServerError = 500;

// Every status the service answers; another one (none today) is added on first sight.
constexpr std::array<int, 12> kStatuses = {200, 400, 404, 405, 408, 414,
                                           429, 431, 500, 502, 503, 504};

// From a cached whois answer (a few ms) to a ping's echoes waiting out their time-outs.
const Histogram::BucketBoundaries kLatencyBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                     0.5,   1,    2.5,   5,    10,  30};

// The match is exact, so any path that differs from the three listed in any character counts as
// other.
Endpoint EndpointOf(std::string_view path) {
  if (path == kPingPath) return kPingEndpoint;
  if (path == kWhoisPath) return kWhoisEndpoint;
  if (path == kHealthPath) return kHealthEndpoint;
  return kOtherEndpoint;
}

}  // namespace

struct ServiceMetrics::Impl {
  // registry is declared before the family references, so it is already built when they register
  // with it. Declaring it below them would register into an object not yet constructed.
  explicit Impl(const std::vector<std::string>& whois_servers)
      : requests(prometheus::BuildCounter()
                     .Name("orvelta_lookupd_requests_total")
                     .Help("Requests answered or refused, by endpoint and HTTP status")
                     .Register(registry)),
        latency(prometheus::BuildHistogram()
                    .Name("orvelta_lookupd_request_duration_seconds")
                    .Help("Time from accepting a request's connection to its answer")
                    .Register(registry)),
        pings_outstanding(prometheus::BuildGauge()
                              .Name("orvelta_lookupd_pings_outstanding")
                              .Help("Pings admitted and not yet answered")
                              .Register(registry)
                              .Add({})),
        ping_outcomes(prometheus::BuildCounter()
                          .Name("orvelta_lookupd_ping_outcomes_total")
                          .Help("Pings sent, by how they ended")
                          .Register(registry)),
        whois_queries(prometheus::BuildCounter()
                          .Name("orvelta_lookupd_whois_queries_total")
                          .Help("Queries sent to whois servers, by server and outcome")
                          .Register(registry)),
        whois_cache_hits(prometheus::BuildCounter()
                             .Name("orvelta_lookupd_whois_cache_hits_total")
                             .Help("Whois answers taken from the cache")
                             .Register(registry)
                             .Add({})),
        whois_merged(prometheus::BuildCounter()
                         .Name("orvelta_lookupd_whois_merged_requests_total")
                         .Help("Whois requests answered by a query another request had started")
                         .Register(registry)
                         .Add({})),
        refusals(prometheus::BuildCounter()
                     .Name("orvelta_lookupd_refusals_total")
                     .Help("Requests refused at admission, by reason")
                     .Register(registry)),
        client_table(prometheus::BuildGauge()
                         .Name("orvelta_lookupd_client_table_size")
                         .Help("Clients the rate limiter keeps a bucket for")
                         .Register(registry)
                         .Add({})),
        log_left_out(prometheus::BuildCounter()
                         .Name("orvelta_lookupd_log_lines_left_out_total")
                         .Help("Request log lines summed up into a summary line, or dropped")
                         .Register(registry)) {
    // Makes all 4 × 12 request series, plus one latency histogram per endpoint, up front.
    // RequestCount therefore only scans an array for the usual statuses.
    for (std::size_t endpoint = 0; endpoint < kEndpointNames.size(); ++endpoint) {
      for (std::size_t at = 0; at < kStatuses.size(); ++at) {
        request_counts[endpoint][at] = &requests.Add(
            {{"endpoint", kEndpointNames[endpoint]}, {"status", std::to_string(kStatuses[at])}});
      }
      latencies[endpoint] = &latency.Add({{"endpoint", kEndpointNames[endpoint]}}, kLatencyBuckets);
    }
    ping_reply = &ping_outcomes.Add({{"outcome", "reply"}});
    ping_timed_out = &ping_outcomes.Add({{"outcome", "timed_out"}});
    ping_error = &ping_outcomes.Add({{"outcome", "error"}});
    for (std::size_t at = 0; at < std::size(kRefusalReasons); ++at) {
      refusal_counts[at] = &refusals.Add({{"reason", std::string(kRefusalReasons[at])}});
    }
    // Slots 0 to 2 are read through WhoisExchange::Status cast to a number, so their order must
    // follow that enum. A server named twice shares one map entry.
    for (const std::string& server : whois_servers) {
      auto& outcomes = whois_counts[server];
      outcomes[0] = &whois_queries.Add({{"server", server}, {"outcome", "answered"}});
      outcomes[1] = &whois_queries.Add({{"server", server}, {"outcome", "unreachable"}});
      outcomes[2] = &whois_queries.Add({{"server", server}, {"outcome", "timed_out"}});
    }
    log_summarised = &log_left_out.Add({{"reason", "summarised"}});
    log_dropped = &log_left_out.Add({{"reason", "dropped"}});
  }

  // A linear scan of kStatuses, where 429 is found at index 6. An unlisted status, say 418, falls
  // through to the family, which makes its series on first sight and finds it after that.
  Counter& RequestCount(Endpoint endpoint, int status) {
    for (std::size_t at = 0; at < kStatuses.size(); ++at) {
      if (kStatuses[at] == status) return *request_counts[endpoint][at];
    }
    // Family::Add finds a series already made, under its own lock.
    return requests.Add(
        {{"endpoint", kEndpointNames[endpoint]}, {"status", std::to_string(status)}});
  }

  prometheus::Registry registry;
  prometheus::Family<Counter>& requests;
  prometheus::Family<Histogram>& latency;
  Gauge& pings_outstanding;
  prometheus::Family<Counter>& ping_outcomes;
  prometheus::Family<Counter>& whois_queries;
  Counter& whois_cache_hits;
  Counter& whois_merged;
  prometheus::Family<Counter>& refusals;
  Gauge& client_table;
  prometheus::Family<Counter>& log_left_out;

  // Pointers into the families' series; the registry owns those series and keeps them for Impl's
  // lifetime.
  std::array<std::array<Counter*, kStatuses.size()>, kEndpointNames.size()> request_counts{};
  std::array<Histogram*, kEndpointNames.size()> latencies{};
  Counter* ping_reply = nullptr;
  Counter* ping_timed_out = nullptr;
  Counter* ping_error = nullptr;
  std::array<Counter*, std::size(kRefusalReasons)> refusal_counts{};
  // Made whole at construction and only read after, so it needs no lock.
  std::map<std::string, std::array<Counter*, 3>, std::less<>> whois_counts;
  Counter* log_summarised = nullptr;
  Counter* log_dropped = nullptr;
};

ServiceMetrics::ServiceMetrics(const std::vector<std::string>& whois_servers)
    : impl_(std::make_unique<Impl>(whois_servers)) {}

ServiceMetrics::~ServiceMetrics() = default;

// Counts every request by endpoint and status and records its duration in seconds, then sorts its
// outcome. An outcome that is a refusal reason counts as that refusal and nothing more. Otherwise
// only ping requests go on to be sorted: reply and no-reply are counted, and any other outcome
// counts as an error only with status 500 or above. A ping answered 400 with some other outcome
// thus counts in no ping outcome.
void ServiceMetrics::RequestFinished(std::string_view path, int status, std::string_view outcome,
                                     std::chrono::steady_clock::duration elapsed) {
  const Endpoint endpoint = EndpointOf(path);
  impl_->RequestCount(endpoint, status).Increment();
  impl_->latencies[endpoint]->Observe(std::chrono::duration<double>(elapsed).count());
  // The log adds ",unsent" when the answer could not be written; the outcome is before it.
  const std::string_view reason = outcome.substr(0, outcome.find(','));
  for (std::size_t at = 0; at < std::size(kRefusalReasons); ++at) {
    if (reason == kRefusalReasons[at]) {
      impl_->refusal_counts[at]->Increment();
      return;
    }
  }
  if (endpoint != kPingEndpoint) return;
  if (reason == "reply") {
    impl_->ping_reply->Increment();
  } else if (reason == "no-reply") {
    impl_->ping_timed_out->Increment();
  } else if (status >= kFirstServerError) {
    // No ICMP socket, or an echo that could not be sent.
    impl_->ping_error->Increment();
  }
}

// The gauge shows starts minus ends, so each PingStarted needs exactly one PingEnded.
void ServiceMetrics::PingStarted() { impl_->pings_outstanding.Increment(); }
void ServiceMetrics::PingEnded() { impl_->pings_outstanding.Decrement(); }

// A server not given to the constructor is ignored rather than added, which keeps whois_counts
// read-only after construction.
void ServiceMetrics::WhoisQuery(const std::string& server, WhoisExchange::Status status) {
  auto found = impl_->whois_counts.find(server);
  if (found == impl_->whois_counts.end()) return;
  found->second[static_cast<std::size_t>(status)]->Increment();
}

void ServiceMetrics::WhoisCacheHit() { impl_->whois_cache_hits.Increment(); }
void ServiceMetrics::WhoisMerged() { impl_->whois_merged.Increment(); }

// A zero count is skipped, so it touches no series.
void ServiceMetrics::LogLinesLeftOut(std::size_t summarised, std::size_t dropped) {
  if (summarised > 0) impl_->log_summarised->Increment(static_cast<double>(summarised));
  if (dropped > 0) impl_->log_dropped->Increment(static_cast<double>(dropped));
}

void ServiceMetrics::SetClientTableSize(std::size_t clients) {
  impl_->client_table.Set(static_cast<double>(clients));
}

// Serializes a fresh collection of the whole registry on every call.
std::string ServiceMetrics::Exposition() const {
  return prometheus::TextSerializer().Serialize(impl_->registry.Collect());
}

}  // namespace orvelta
