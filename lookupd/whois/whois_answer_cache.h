// Whois answers kept briefly, per address. A registry's answer hardly changes within
// the hour, and a batch or a reloading page asks for the same address again and again;
// every question we spare is one the registries do not rate-limit us for.
//
//  - The key is the exact address asked: never one answer for the other addresses of
//    its block, since a registry answers with the most specific object for the address
//    and a smaller assignment inside the block would be missed.
//  - Bounded by entries, by bytes (pages, keys and a fixed overhead each) and by age;
//    the least recently used goes first. Any bound set to 0 turns keeping off.
//  - Requests for an address that arrive while it is being asked wait for that one
//    answer rather than asking again, whether keeping is on or off.
//  - Only answers worth keeping are kept (the caller says which: not a failure to reach
//    the registries). The page is kept word for word, with the time it was fetched.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lookupd/lookup_answer.h"

namespace orvelta {

inline constexpr std::size_t kDefaultWhoisCacheEntries = 10'000;
inline constexpr std::size_t kDefaultWhoisCacheBytes = 64u * 1024 * 1024;
inline constexpr std::chrono::seconds kDefaultWhoisCacheTtl{3600};
// What one entry costs besides its key and page: list and map nodes, the answer's
// strings, the time stamps (a rounded figure, in bytes).
inline constexpr std::size_t kWhoisCacheEntryOverhead = 256;

struct WhoisCacheSettings {
  std::size_t max_entries = kDefaultWhoisCacheEntries;
  std::size_t max_bytes = kDefaultWhoisCacheBytes;
  std::chrono::seconds ttl = kDefaultWhoisCacheTtl;

  bool On() const { return max_entries > 0 && max_bytes > 0 && ttl.count() > 0; }
};

// What the cache hands back: the answer and how old it is.
struct AgedAnswer {
  LookupAnswer answer;
  std::chrono::seconds age{0};
  enum class Source { kAsked, kKept, kShared } source = Source::kAsked;
};

class WhoisAnswerCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Ask = std::function<LookupAnswer()>;
  using Keepable = std::function<bool(const LookupAnswer&)>;
  // Asks the registries and hands the answer to its argument, now or later, once.
  using AskLater = std::function<void(std::function<void(LookupAnswer)>)>;
  using Done = std::function<void(AgedAnswer)>;

  explicit WhoisAnswerCache(WhoisCacheSettings settings,
                            Clock clock = &std::chrono::steady_clock::now);
  ~WhoisAnswerCache();
  WhoisAnswerCache(const WhoisAnswerCache&) = delete;
  WhoisAnswerCache& operator=(const WhoisAnswerCache&) = delete;

  // The kept answer for `address` if it is fresh; else the answer of a question already
  // under way; else asks (on this thread) and keeps the answer when `keepable` says so.
  AgedAnswer Answer(const std::string& address, const Ask& ask, const Keepable& keepable);
  // The same without waiting: `done` gets the answer, on this thread when it is kept,
  // else on the thread that hands `ask`'s answer over. No thread waits for a question
  // under way; its waiters are called in turn when it ends.
  void AnswerLater(const std::string& address, const AskLater& ask, Keepable keepable, Done done);

  struct Counts {
    long asked = 0;   // questions that went to the registries
    long kept = 0;    // answers taken from the cache
    long shared = 0;  // requests that waited for another's question
    std::size_t entries = 0;
    std::size_t bytes = 0;
  };
  Counts counts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvelta
