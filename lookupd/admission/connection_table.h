// The service's open connections, capped overall and per client key. When every place
// is taken, a newcomer is not refused at once. First the connection that has waited
// longest for a request header (a slow reader, or a kept-alive connection idle between
// requests) is closed, as established servers reclaim a slot from a slow reader. Failing
// that, a connection of the client holding the most is closed, if it holds more than the
// newcomer would: the connections waiting on its pings are worth less than a client that
// holds none. So neither slow clients nor a crowd holding pings, from however many
// addresses, can keep a new client out. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace orvelta {

// An asynchronous connection costs a few KiB (its socket buffers aside), so the table may
// hold many; the descriptors the service may open bound it too.
inline constexpr int kDefaultMaxConnections = 16384;
inline constexpr int kDefaultMaxConnectionsPerClient = 64;

class ConnectionTable {
 public:
  using Id = std::uint64_t;
  // Closes a connection pushed out; called once, never under the table's lock.
  using Closer = std::function<void()>;

  enum class Refusal {
    kNone,
    kFull,        // every place is held by whole requests of clients holding no more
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
  // full, one connection loses its place (see above) and its `close` is called.
  Admission Admit(const std::string& client, Closer close);
  // The connection's header is whole: it is being worked on or answered.
  void HeaderDone(Id id);
  // The connection waits for another request's header (kept alive).
  void Idle(Id id);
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
    std::list<Id>::iterator in_client;
  };
  struct Holder {
    std::list<Id> ids;  // oldest first
  };
  using Entries = std::unordered_map<Id, Entry>;
  // The connection to close to make room for a newcomer of `client`; end() if none.
  Entries::iterator Victim(const std::string& client);
  void Remove(Entries::iterator entry);
  void Count(const std::string& client, int held, int change);

  const int total_;
  const int per_client_;
  mutable std::mutex mutex_;
  Id next_id_ = 1;
  Entries entries_;
  std::list<Id> waiting_;  // connections without a whole header, oldest first
  std::unordered_map<std::string, Holder> held_;
  std::set<std::pair<int, std::string>> by_held_;  // (connections held, client)
  std::size_t evicted_ = 0;
};

}  // namespace orvelta
