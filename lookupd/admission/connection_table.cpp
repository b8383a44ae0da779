/*
 * Keeps connections in entries_ by id, each linked into waiting_ while it lacks a header and into
 * its client's id list in held_. by_held_ mirrors the held_ counts, so the heaviest client is its
 * last element. Admit picks and unlinks a victim under the lock and calls the victim's closer
 * after unlocking.
 */
#include "lookupd/admission/connection_table.h"

namespace orvelta {

void ConnectionTable::Count(const std::string& client, int held, int change) {
  by_held_.erase({held, client});
  // Moves the client's (count, client) pair to its new count, and a count of zero leaves no pair.
  // Erasing a pair that was never inserted, as for a first connection with held 0, does nothing.
  if (held + change > 0) by_held_.emplace(held + change, client);
}

void ConnectionTable::Remove(Entries::iterator entry) {
  if (entry->second.waiting) waiting_.erase(entry->second.in_waiting);
  if (auto held = held_.find(entry->second.client); held != held_.end()) {
    const int count = static_cast<int>(held->second.ids.size());
    held->second.ids.erase(entry->second.in_client);
    Count(held->first, count, -1);
    if (held->second.ids.empty()) held_.erase(held);
  }
  entries_.erase(entry);
}

ConnectionTable::Entries::iterator ConnectionTable::Victim(const std::string& client) {
  if (!waiting_.empty()) return entries_.find(waiting_.front());
  if (by_held_.empty()) return entries_.end();
  // The set orders by count, so its last element is the client holding most; ties go to the
  // greatest key.
  const auto& [most, holder] = *by_held_.rbegin();
  const auto newcomer = held_.find(client);
  const int after =
      (newcomer == held_.end() ? 0 : static_cast<int>(newcomer->second.ids.size())) + 1;
  // Eviction only pays while the holder would still have more than the newcomer. If the newcomer
  // holds 2, after is 3: a holder of 3 is spared, while a holder of 4 loses its newest.
  if (most <= after) return entries_.end();
  // Its newest: the least work is lost.
  return entries_.find(held_.at(holder).ids.back());
}

ConnectionTable::Admission ConnectionTable::Admit(const std::string& client, Closer close) {
  Closer pushed_out;
  Admission admission;
  {
    std::lock_guard lock(mutex_);
    // The per-client cap is checked before any eviction, so a client already at its share never
    // costs another connection its place.
    if (auto held = held_.find(client);
        held != held_.end() && static_cast<int>(held->second.ids.size()) >= per_client_) {
      admission.refusal = Refusal::kClientFull;
      return admission;
    }
    if (static_cast<int>(entries_.size()) >= total_) {
      auto victim = Victim(client);
      if (victim == entries_.end()) {
        admission.refusal = Refusal::kFull;
        return admission;
      }
      // The closer is moved out before Remove destroys the entry, and it runs only once the lock
      // is released.
      pushed_out = std::move(victim->second.close);
      Remove(victim);
      ++evicted_;
    }
    admission.id = next_id_++;
    waiting_.push_back(admission.id);
    Holder& holder = held_[client];
    holder.ids.push_back(admission.id);
    Count(client, static_cast<int>(holder.ids.size()) - 1, +1);
    entries_.emplace(admission.id, Entry{client, std::move(close), true, std::prev(waiting_.end()),
                                         std::prev(holder.ids.end())});
  }
  if (pushed_out) pushed_out();
  return admission;
}

void ConnectionTable::HeaderDone(Id id) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end() || !entry->second.waiting) return;
  waiting_.erase(entry->second.in_waiting);
  entry->second.waiting = false;
}

void ConnectionTable::Idle(Id id) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end() || entry->second.waiting) return;
  entry->second.waiting = true;
  // An idle kept-alive connection rejoins waiting_ at the back, so it is evicted only after
  // connections that have waited longer.
  entry->second.in_waiting = waiting_.insert(waiting_.end(), id);
}

void ConnectionTable::Release(Id id) {
  Closer dropped;  // destroyed outside the lock: it may hold the last session reference
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end()) return;
  dropped = std::move(entry->second.close);
  Remove(entry);
}

int ConnectionTable::InUse() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(entries_.size());
}

int ConnectionTable::HeldBy(const std::string& client) const {
  std::lock_guard lock(mutex_);
  auto held = held_.find(client);
  return held == held_.end() ? 0 : static_cast<int>(held->second.ids.size());
}

std::size_t ConnectionTable::Evicted() const {
  std::lock_guard lock(mutex_);
  return evicted_;
}

}  // namespace orvelta
