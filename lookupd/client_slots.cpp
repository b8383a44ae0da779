/*
 * Keeps two counts under one mutex, places in use and places per client. TryTake checks both caps,
 * raises both counts and returns a Slot bound to the table and client. A Slot's destructor or
 * move-assignment calls Give, which lowers both.
 */
#include "lookupd/client_slots.h"

namespace orvelta {

ClientSlots::Slot& ClientSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // Any place this Slot already held is given back before it takes over the other's.
    Release();
    table_ = other.table_;
    client_ = std::move(other.client_);
    other.table_ = nullptr;
  }
  return *this;
}

void ClientSlots::Slot::Release() noexcept {
  if (table_) table_->Give(client_);
  table_ = nullptr;
}

ClientSlots::Slot ClientSlots::TryTake(const std::string& client, Refusal* refusal) {
  std::lock_guard lock(mutex_);
  Refusal why = Refusal::kNone;
  // The overall cap is checked first, so a full table reports kFull even for a client at its
  // share.
  if (in_use_ >= total_) {
    why = Refusal::kFull;
  } else if (auto found = held_.find(client);
             found != held_.end() && found->second >= per_client_) {
    why = Refusal::kClientFull;
  }
  if (refusal) *refusal = why;
  if (why != Refusal::kNone) return Slot();
  ++in_use_;
  ++held_[client];
  return Slot(this, client);
}

void ClientSlots::Give(const std::string& client) noexcept {
  std::lock_guard lock(mutex_);
  --in_use_;
  // An entry is erased at zero, so held_ keeps only clients that hold places and Holders() counts
  // exactly those.
  if (auto found = held_.find(client); found != held_.end() && --found->second <= 0) {
    held_.erase(found);
  }
}

int ClientSlots::InUse() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

int ClientSlots::HeldBy(const std::string& client) const {
  std::lock_guard lock(mutex_);
  auto found = held_.find(client);
  return found == held_.end() ? 0 : found->second;
}

std::size_t ClientSlots::Holders() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

}  // namespace orvelta
