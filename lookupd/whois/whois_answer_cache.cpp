#include "lookupd/whois/whois_answer_cache.h"

#include <future>
#include <utility>

namespace orvelta {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

struct Fetched {
  LookupAnswer answer;
  TimePoint fetched;
};

std::size_t EntryBytes(const std::string& address, const LookupAnswer& answer) {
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
    if (wanted > settings.max_bytes) return false;
    while (!by_use.empty() &&
           (entries.size() + 1 > settings.max_entries || bytes + wanted > settings.max_bytes)) {
      Remove(entries.find(by_use.back()));
    }
    return true;
  }

  void Keep(const std::string& address, const Fetched& fetched) {
    if (auto old = entries.find(address); old != entries.end()) Remove(old);
    const std::size_t size = EntryBytes(address, fetched.answer);
    if (!MakeRoom(size)) return;
    by_use.push_front(address);
    entries.emplace(address, Entry{fetched, size, by_use.begin()});
    bytes += size;
  }

  const WhoisCacheSettings settings;
  const Clock clock;
  mutable std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::list<std::string> by_use;  // most recently used first
  std::size_t bytes = 0;
  std::unordered_map<std::string, std::shared_future<Fetched>> under_way;
  Counts counts;
};

WhoisAnswerCache::WhoisAnswerCache(WhoisCacheSettings settings, Clock clock)
    : impl_(std::make_unique<Impl>(settings, std::move(clock))) {}

WhoisAnswerCache::~WhoisAnswerCache() = default;

AgedAnswer WhoisAnswerCache::Answer(const std::string& address, const Ask& ask,
                                    const Keepable& keepable) {
  Impl& cache = *impl_;
  std::promise<Fetched> promise;
  {
    std::unique_lock lock(cache.mutex);
    const TimePoint now = cache.clock();
    if (auto found = cache.entries.find(address); found != cache.entries.end()) {
      const auto age = now - found->second.fetched.fetched;
      if (age < cache.settings.ttl) {
        cache.by_use.splice(cache.by_use.begin(), cache.by_use, found->second.use);
        ++cache.counts.kept;
        return {found->second.fetched.answer, std::chrono::duration_cast<std::chrono::seconds>(age),
                AgedAnswer::Source::kKept};
      }
      cache.Remove(found);
    }
    if (auto flight = cache.under_way.find(address); flight != cache.under_way.end()) {
      std::shared_future<Fetched> pending = flight->second;
      ++cache.counts.shared;
      lock.unlock();
      const Fetched& fetched = pending.get();
      const auto age =
          std::chrono::duration_cast<std::chrono::seconds>(cache.clock() - fetched.fetched);
      return {fetched.answer, age < std::chrono::seconds{0} ? std::chrono::seconds{0} : age,
              AgedAnswer::Source::kShared};
    }
    cache.under_way.emplace(address, promise.get_future().share());
    ++cache.counts.asked;
  }
  Fetched fetched;
  try {
    fetched = {ask(), cache.clock()};
  } catch (...) {
    // Nothing here throws but allocation; the waiters must not wait for ever.
    promise.set_exception(std::current_exception());
    std::lock_guard lock(cache.mutex);
    cache.under_way.erase(address);
    throw;
  }
  promise.set_value(fetched);
  std::lock_guard lock(cache.mutex);
  cache.under_way.erase(address);
  if (cache.settings.On() && keepable(fetched.answer)) cache.Keep(address, fetched);
  return {std::move(fetched.answer), std::chrono::seconds{0}, AgedAnswer::Source::kAsked};
}

WhoisAnswerCache::Counts WhoisAnswerCache::counts() const {
  std::lock_guard lock(impl_->mutex);
  Counts counts = impl_->counts;
  counts.entries = impl_->entries.size();
  counts.bytes = impl_->bytes;
  return counts;
}

}  // namespace orvelta
