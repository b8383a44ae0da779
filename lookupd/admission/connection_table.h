// The service's open connections, capped overall and per client key. When every place
// is taken, a newcomer is not refused: the connection that has waited longest without
// finishing its request header is closed instead, as established servers reclaim a slot
// from a slow reader. So slow and silent clients, from however many addresses, cannot
// keep a new client out; a connection whose header is whole (being worked on or
// answered) is never pushed out. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvelta {

inline constexpr int kDefaultMaxConnections = 2048;
inline constexpr int kDefaultMaxConnectionsPerClient = 64;

class ConnectionTable {
 public:
  using Id = std::uint64_t;
  // Closes a connection pushed out; called once, never under the table's lock.
  using Closer = std::function<void()>;

  enum class Refusal {
    kNone,
    kFull,        // every place is held by a connection whose header is whole
    kClientFull,  // the client holds its share already
  };

  struct Admission {
    Id id = 0;  // 0 when refused
    Refusal refusal = Refusal::kNone;
  };

  ConnectionTable(int total, int per_client) : total_(total), per_client_(per_client) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // A place for a new connection of `client`, waiting for its header. When the table is
  // full, the oldest connection still waiting for its header loses its place and its
  // `close` is called.
  Admission Admit(const std::string& client, Closer close);
  // The connection's header is whole: it can no longer be pushed out.
  void HeaderDone(Id id);
  // The connection has closed; its place comes back. Harmless for one pushed out.
  void Release(Id id);

  int InUse() const;
  int HeldBy(const std::string& client) const;
  std::size_t Evicted() const;

 private:
  struct Entry {
    std::string client;
    Closer close;
    bool waiting = true;
    std::list<Id>::iterator in_waiting;  // valid while waiting
  };
  void Remove(std::unordered_map<Id, Entry>::iterator entry);

  const int total_;
  const int per_client_;
  mutable std::mutex mutex_;
  Id next_id_ = 1;
  std::unordered_map<Id, Entry> entries_;
  std::list<Id> waiting_;  // connections without a whole header, oldest first
  std::unordered_map<std::string, int> held_;
  std::size_t evicted_ = 0;
};

}  // namespace orvelta
