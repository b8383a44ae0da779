/*
 * Shares places by round robin over turn_, the line of clients with queued requests. Request
 * queues a grant and Give returns a place; both then run Pump under the lock, which hands free
 * places out in line order and collects the grants to call after unlocking. A Slot gives its place
 * back through Give when destroyed or overwritten.
 */
#include "lookupd/admission/fair_slots.h"

#include <algorithm>
#include <vector>

namespace orvelta {

FairSlots::Slot& FairSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    Release();
    table_ = other.table_;
    client_ = std::move(other.client_);
    other.table_ = nullptr;
  }
  return *this;
}

void FairSlots::Slot::Release() noexcept {
  if (table_) table_->Give(client_);
  table_ = nullptr;
}

void FairSlots::ForgetIfIdle(std::unordered_map<std::string, Client>::iterator client) {
  // A client still in turn_ is kept, because Pump looks up every name in turn_ and relies on
  // finding it.
  if (client->second.held <= 0 && client->second.queue.empty() && !client->second.in_turn) {
    clients_.erase(client);
  }
}

void FairSlots::Pump(std::vector<Granted>& granted) {
  // One pass over the turn order per place: a client at its share is passed over and
  // keeps its place in line.
  for (auto next = turn_.begin(); in_use_ < total_ && next != turn_.end();) {
    auto client = clients_.find(*next);
    Client& state = client->second;
    if (state.queue.empty()) {
      state.in_turn = false;
      next = turn_.erase(next);
      ForgetIfIdle(client);
      continue;
    }
    // The reserve bars only clients that already hold a place. With total 16 and reserved 2, such
    // a client is served only while fewer than 14 are in use, but a client holding none is served
    // up to 16.
    if (state.held >= per_client_ || (state.held > 0 && in_use_ >= total_ - reserved_)) {
      ++next;
      continue;
    }
    Waiting waiting = std::move(state.queue.front());
    state.queue.pop_front();
    tickets_.erase(waiting.ticket);
    ++state.held;
    ++in_use_;
    granted.push_back({std::move(waiting.grant), Slot(this, client->first)});
    // Served: to the back of the line, or out of it.
    const auto served = next++;
    if (state.queue.empty()) {
      state.in_turn = false;
      turn_.erase(served);
    } else {
      // A client with more requests waiting moves to the back of the line, so each client gets one
      // place before any client gets a second.
      turn_.splice(turn_.end(), turn_, served);
    }
    // Wrapping only after a grant lets clients passed over earlier be reconsidered. A pass that
    // reaches the end without granting ends the loop.
    if (next == turn_.end()) next = turn_.begin();
  }
}

FairSlots::Ticket FairSlots::Request(const std::string& client, Grant grant) {
  std::vector<Granted> granted;
  Ticket ticket = 0;
  {
    std::lock_guard lock(mutex_);
    Client& state = clients_[client];
    if (static_cast<int>(state.queue.size()) >= queued_per_client_) {
      // clients_[client] may have just created this entry, so it is dropped again if the client
      // has nothing else.
      ForgetIfIdle(clients_.find(client));
      return 0;
    }
    // Tickets start at 1, so the 0 returned on refusal never names a request.
    ticket = next_ticket_++;
    state.queue.push_back({ticket, std::move(grant)});
    tickets_.emplace(ticket, client);
    if (!state.in_turn) {
      state.in_turn = true;
      state.turn_at = turn_.insert(turn_.end(), client);
    }
    Pump(granted);
  }
  for (Granted& g : granted) g.grant(std::move(g.slot));
  return ticket;
}

bool FairSlots::Cancel(Ticket ticket) {
  Grant dropped;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  auto found = tickets_.find(ticket);
  // Pump erases a request's ticket when it grants the request, so a granted request is reported as
  // not found.
  if (found == tickets_.end()) return false;
  auto client = clients_.find(found->second);
  tickets_.erase(found);
  auto& queue = client->second.queue;
  auto waiting = std::find_if(queue.begin(), queue.end(),
                              [&](const Waiting& w) { return w.ticket == ticket; });
  dropped = std::move(waiting->grant);
  queue.erase(waiting);
  if (queue.empty()) {
    turn_.erase(client->second.turn_at);
    client->second.in_turn = false;
    ForgetIfIdle(client);
  }
  return true;
}

void FairSlots::Give(const std::string& client) noexcept {
  std::vector<Granted> granted;
  {
    std::lock_guard lock(mutex_);
    --in_use_;
    if (auto found = clients_.find(client); found != clients_.end()) {
      --found->second.held;
      ForgetIfIdle(found);
    }
    Pump(granted);
  }
  for (Granted& g : granted) g.grant(std::move(g.slot));
}

void FairSlots::DropWaiting() {
  std::vector<Grant> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto client = clients_.begin(); client != clients_.end();) {
      for (Waiting& waiting : client->second.queue) dropped.push_back(std::move(waiting.grant));
      client->second.queue.clear();
      client->second.in_turn = false;
      // Clients still holding places are kept, so their Slots can still give them back through
      // Give.
      client = client->second.held > 0 ? std::next(client) : clients_.erase(client);
    }
    turn_.clear();
    tickets_.clear();
  }
}

int FairSlots::InUse() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

int FairSlots::HeldBy(const std::string& client) const {
  std::lock_guard lock(mutex_);
  auto found = clients_.find(client);
  return found == clients_.end() ? 0 : found->second.held;
}

std::size_t FairSlots::Clients() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

}  // namespace orvelta
