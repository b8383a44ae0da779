#include "lookupd/admission/connection_table.h"

namespace orvelta {

void ConnectionTable::Remove(std::unordered_map<Id, Entry>::iterator entry) {
  if (entry->second.waiting) waiting_.erase(entry->second.in_waiting);
  if (auto held = held_.find(entry->second.client); held != held_.end() && --held->second <= 0) {
    held_.erase(held);
  }
  entries_.erase(entry);
}

ConnectionTable::Admission ConnectionTable::Admit(const std::string& client, Closer close) {
  Closer pushed_out;
  Admission admission;
  {
    std::lock_guard lock(mutex_);
    if (auto held = held_.find(client); held != held_.end() && held->second >= per_client_) {
      admission.refusal = Refusal::kClientFull;
      return admission;
    }
    if (static_cast<int>(entries_.size()) >= total_) {
      if (waiting_.empty()) {
        admission.refusal = Refusal::kFull;
        return admission;
      }
      auto oldest = entries_.find(waiting_.front());
      pushed_out = std::move(oldest->second.close);
      Remove(oldest);
      ++evicted_;
    }
    admission.id = next_id_++;
    waiting_.push_back(admission.id);
    entries_.emplace(admission.id,
                     Entry{client, std::move(close), true, std::prev(waiting_.end())});
    ++held_[client];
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
  entry->second.close = nullptr;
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
  return held == held_.end() ? 0 : held->second;
}

std::size_t ConnectionTable::Evicted() const {
  std::lock_guard lock(mutex_);
  return evicted_;
}

}  // namespace orvelta
