// Questions in flight to each registry, capped, with the rest waiting their turn fairly
// by client: when a question ends, the next to go is the oldest of the client after the
// last one served, so that a client with hundreds waiting delays another by one turn,
// not by hundreds. A silent registry then holds at most its cap of sockets, and a
// registry that answers is never held up by one that does not.
//
// Pure bookkeeping: it says what may start, and the caller starts it outside its own
// lock. Not thread-safe (its owner serialises calls). Shared by the whois and RDAP clients.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>

namespace orvelta {

inline constexpr int kDefaultRegistryInFlight = 8;
// Questions waiting for one registry, in all, and from one client.
inline constexpr std::size_t kRegistryQueueLimit = 4096;
inline constexpr std::size_t kRegistryQueueLimitPerClient = 16;

class RegistryQueue {
 public:
  using Start = std::function<void()>;

  explicit RegistryQueue(int most_in_flight = kDefaultRegistryInFlight,
                         std::size_t most_waiting = kRegistryQueueLimit,
                         std::size_t most_waiting_per_client = kRegistryQueueLimitPerClient);

  enum class Admission {
    kStartNow,  // under the cap: the caller starts the question now
    kWaiting,   // `start` is kept and handed back by Finished() in its turn
    kRefused,   // the queue, or the client's part of it, is full
  };
  Admission Enqueue(const std::string& registry, const std::string& client, Start start);

  // One question to `registry` ended. The next one to start, if any waits; it counts as
  // in flight from now.
  std::optional<Start> Finished(const std::string& registry);

  int InFlight(const std::string& registry) const;
  std::size_t Waiting(const std::string& registry) const;

 private:
  struct Line {
    int in_flight = 0;
    std::size_t waiting = 0;
    std::list<std::string> turns;  // clients with questions waiting, next first
    std::map<std::string, std::deque<Start>> by_client;
  };
  int most_in_flight_;
  std::size_t most_waiting_;
  std::size_t most_waiting_per_client_;
  std::map<std::string, Line> lines_;
};

}  // namespace orvelta
