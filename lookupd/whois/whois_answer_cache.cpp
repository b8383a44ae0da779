/*
 * Keeps whois answers in a map from address to entry, with a list ordered by use for
 * least-recently-used eviction and a byte total, all under one mutex. AnswerLater serves a fresh
 * entry, or else joins a question already under way. Failing both, it marks the address under way
 * and calls ask outside the lock. ask's callback collects the waiters and keeps the answer when
 * settings are on and keepable accepts it. It then calls the waiters and finally the first caller.
 * Answer wraps AnswerLater with a promise.
 */
#include "lookupd/whois/whois_answer_cache.h"

#include <future>
#include <utility>
#include <vector>

namespace orvelta {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

struct Fetched {
  LookupAnswer answer;
  TimePoint fetched;
};

std::size_t EntryBytes(const std::string& address, const LookupAnswer& answer) {
  // A 9-byte address, 2,000-byte body and 7-byte outcome count as 2,016 bytes plus
  // kWhoisCacheEntryOverhead.
  return address.size() + answer.body.size() + answer.outcome.size() + kWhoisCacheEntryOverhead;
}

}  // namespace

struct WhoisAnswerCache::Impl {
  struct Entry {
    Fetched fetched;
    std::size_t bytes = 0;
    std::list<std::string>::iterator use;  // place in `by_use`
  };

  Impl(WhoisCacheSettings bounds, Clock now) : settings(bounds), clock(std::move(now)) {}

  void Remove(std::unordered_map<std::string, Entry>::iterator found) {
    bytes -= found->second.bytes;
    by_use.erase(found->second.use);
    entries.erase(found);
  }

  // Makes room for `wanted` more bytes and one more entry; false when it cannot fit.
  bool MakeRoom(std::size_t wanted) {
    // An answer bigger than the whole byte bound is skipped rather than emptying the cache for it.
    if (wanted > settings.max_bytes) return false;
    while (!by_use.empty() &&
           (entries.size() + 1 > settings.max_entries || bytes + wanted > settings.max_bytes)) {
      Remove(entries.find(by_use.back()));
    }
    return true;
  }

  void Keep(const std::string& address, const Fetched& fetched) {
    // The replaced entry's bytes are released first, so they do not count against the new one.
    if (auto old = entries.find(address); old != entries.end()) Remove(old);
    const std::size_t size = EntryBytes(address, fetched.answer);
    if (!MakeRoom(size)) return;
    by_use.push_front(address);
    // The stored list iterator stays valid while other nodes are added or removed, so Remove and
    // splice need no search.
    entries.emplace(address, Entry{fetched, size, by_use.begin()});
    bytes += size;
  }

  const WhoisCacheSettings settings;
  const Clock clock;
  mutable std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::list<std::string> by_use;  // most recently used first
  std::size_t bytes = 0;
  // Questions being asked, each with the requests waiting for its answer.
  std::unordered_map<std::string, std::vector<Done>> under_way;
  Counts counts;
};

WhoisAnswerCache::WhoisAnswerCache(WhoisCacheSettings settings, Clock clock)
    : impl_(std::make_unique<Impl>(settings, std::move(clock))) {}

WhoisAnswerCache::~WhoisAnswerCache() = default;

AgedAnswer WhoisAnswerCache::Answer(const std::string& address, const Ask& ask,
                                    const Keepable& keepable) {
  std::promise<AgedAnswer> given;
  AnswerLater(
      address, [&ask](const std::function<void(LookupAnswer)>& hand) { hand(ask()); }, keepable,
      [&given](AgedAnswer answer) { given.set_value(std::move(answer)); });
  return given.get_future().get();
}

void WhoisAnswerCache::AnswerLater(const std::string& address, const AskLater& ask,
                                   Keepable keepable, Done done) {
  Impl& cache = *impl_;
  {
    std::unique_lock lock(cache.mutex);
    const TimePoint now = cache.clock();
    if (auto found = cache.entries.find(address); found != cache.entries.end()) {
      const auto age = now - found->second.fetched.fetched;
      // An expired entry is removed and the address is asked again below.
      if (age < cache.settings.ttl) {
        cache.by_use.splice(cache.by_use.begin(), cache.by_use, found->second.use);
        ++cache.counts.kept;
        AgedAnswer kept{found->second.fetched.answer,
                        std::chrono::duration_cast<std::chrono::seconds>(age),
                        AgedAnswer::Source::kKept};
        // done runs without the lock, so it may call back into the cache.
        lock.unlock();
        done(std::move(kept));
        return;
      }
      cache.Remove(found);
    }
    if (auto flight = cache.under_way.find(address); flight != cache.under_way.end()) {
      ++cache.counts.shared;
      flight->second.push_back(std::move(done));
      return;
    }
    // An empty waiter list marks the question under way; later requests append to it.
    cache.under_way[address];
    ++cache.counts.asked;
  }
  // ask runs outside the lock: if it answers at once, the callback takes the lock again on this
  // thread without deadlock.
  ask([&cache, address, keepable = std::move(keepable),
       done = std::move(done)](LookupAnswer answer) {
    // The fetch time is read when the answer arrives, so a kept entry's age counts from then.
    Fetched fetched{std::move(answer), cache.clock()};
    std::vector<Done> waiters;
    {
      std::lock_guard lock(cache.mutex);
      if (auto flight = cache.under_way.find(address); flight != cache.under_way.end()) {
        waiters = std::move(flight->second);
        cache.under_way.erase(flight);
      }
      if (cache.settings.On() && keepable(fetched.answer)) cache.Keep(address, fetched);
    }
    // Waiters get copies and all report age 0; the first caller goes last, so moving the answer to
    // it cannot empty theirs.
    for (Done& waiter : waiters)
      waiter({fetched.answer, std::chrono::seconds{0}, AgedAnswer::Source::kShared});
    done({std::move(fetched.answer), std::chrono::seconds{0}, AgedAnswer::Source::kAsked});
  });
}

WhoisAnswerCache::Counts WhoisAnswerCache::counts() const {
  std::lock_guard lock(impl_->mutex);
  Counts counts = impl_->counts;
  counts.entries = impl_->entries.size();
  counts.bytes = impl_->bytes;
  return counts;
}

}  // namespace orvelta
