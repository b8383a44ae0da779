/*
 * Keeps a line of questions per registry. Enqueue starts, queues or refuses one question. Finished
 * frees a slot and hands back the next queued Start, taking clients in turn. Finished erases a
 * line once nothing is in flight or waiting for that registry.
 */
#include "lookupd/registry/registry_queue.h"

#include <algorithm>
#include <utility>

namespace orvelta {

RegistryQueue::RegistryQueue(int most_in_flight, std::size_t most_waiting,
                             std::size_t most_waiting_per_client)
    : most_in_flight_(std::max(1, most_in_flight)),
      most_waiting_(most_waiting),
      most_waiting_per_client_(most_waiting_per_client) {}

RegistryQueue::Admission RegistryQueue::Enqueue(const std::string& registry,
                                                const std::string& client, Start start) {
  Line& line = lines_[registry];
  // Any waiting question blocks a new start even under the cap, so newcomers cannot overtake the
  // queue.
  if (line.in_flight < most_in_flight_ && line.waiting == 0) {
    ++line.in_flight;
    return Admission::kStartNow;
  }
  if (line.waiting >= most_waiting_) return Admission::kRefused;
  auto [queue, fresh] = line.by_client.try_emplace(client);
  if (queue->second.size() >= most_waiting_per_client_) return Admission::kRefused;
  // A client with nothing waiting joins the back of turns.
  if (fresh) line.turns.push_back(client);
  queue->second.push_back(std::move(start));
  ++line.waiting;
  return Admission::kWaiting;
}

std::optional<RegistryQueue::Start> RegistryQueue::Finished(const std::string& registry) {
  auto found = lines_.find(registry);
  if (found == lines_.end()) return {};
  Line& line = found->second;
  // in_flight is not lowered below 0 when Finished is called more often than questions started.
  if (line.in_flight > 0) --line.in_flight;
  if (line.turns.empty()) {
    if (line.in_flight == 0) lines_.erase(found);
    return {};
  }
  // The client at the front gets one question started and, if it has more waiting, goes to the
  // back. Example: with A holding three and B one, they start A, B, A, A.
  const std::string client = std::move(line.turns.front());
  line.turns.pop_front();
  auto queue = line.by_client.find(client);
  Start next = std::move(queue->second.front());
  queue->second.pop_front();
  if (queue->second.empty()) {
    line.by_client.erase(queue);
  } else {
    line.turns.push_back(client);
  }
  --line.waiting;
  // The handed-back question takes the freed slot, so in_flight stays at the cap while anything
  // waits.
  ++line.in_flight;
  return next;
}

int RegistryQueue::InFlight(const std::string& registry) const {
  auto found = lines_.find(registry);
  return found == lines_.end() ? 0 : found->second.in_flight;
}

std::size_t RegistryQueue::Waiting(const std::string& registry) const {
  auto found = lines_.find(registry);
  return found == lines_.end() ? 0 : found->second.waiting;
}

}  // namespace orvelta
