// Places for work (worker threads, outstanding pings) shared out among client keys by
// fair queuing: at most `total` held at once and at most `per_client` by one client; a
// request that finds no place waits in its client's queue, and a place that comes back
// goes to the next client in turn, not to whoever asks most. So a crowd of busy clients
// cannot hold every place while another waits behind them: it is served at the next
// free place. A client may have at most `queued_per_client` waiting; the caller bounds
// the wait with its own timer and Cancel(). Some places are kept for clients that hold
// none: a client that holds one already may not take the last `reserved` free places, so a
// newcomer finds a place at once while thousands are held. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvelta {

inline constexpr int kDefaultMaxClients = 16;
inline constexpr int kDefaultMaxPerClient = 4;
// The share of places kept for clients that hold none.
inline constexpr int kNewcomerShareDivisor = 8;
inline int NewcomerReserve(int total) { return total / kNewcomerShareDivisor; }

class FairSlots {
 public:
  // Holds one place while it lives; empty when moved from. Move-only.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : table_(other.table_), client_(std::move(other.client_)) {
      other.table_ = nullptr;
    }
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { Release(); }
    explicit operator bool() const { return table_ != nullptr; }

   private:
    friend class FairSlots;
    Slot(FairSlots* table, std::string client) : table_(table), client_(std::move(client)) {}
    void Release() noexcept;

    FairSlots* table_ = nullptr;
    std::string client_;
  };

  using Ticket = std::uint64_t;
  // Receives the place granted; called once, never under the table's lock, on the thread
  // that asked or the one that gave a place back. It must not block.
  using Grant = std::function<void(Slot)>;

  FairSlots(int total, int per_client, int queued_per_client, int reserved = 0)
      : total_(total),
        per_client_(per_client),
        queued_per_client_(queued_per_client),
        reserved_(reserved < total ? reserved : total - 1) {}
  FairSlots(const FairSlots&) = delete;
  FairSlots& operator=(const FairSlots&) = delete;

  // Queues a request of `client`; `grant` is called when its turn comes, perhaps before
  // this returns. 0 when the client's queue is full already.
  Ticket Request(const std::string& client, Grant grant);
  // Takes a request out of its queue; false when it was granted already (or unknown).
  bool Cancel(Ticket ticket);

  // Drops every waiting request unanswered: their grants (and what those hold) are
  // destroyed, outside the lock. For a server that stops.
  void DropWaiting();

  int InUse() const;
  int HeldBy(const std::string& client) const;
  // Clients with places held or requests waiting; entries go when both are none.
  std::size_t Clients() const;

 private:
  struct Waiting {
    Ticket ticket;
    Grant grant;
  };
  struct Client {
    int held = 0;
    std::deque<Waiting> queue;
    bool in_turn = false;  // listed in turn_, at turn_at
    std::list<std::string>::iterator turn_at;
  };
  struct Granted {
    Grant grant;
    Slot slot;
  };
  // Grants places while there are free ones and eligible waiters; under the lock.
  void Pump(std::vector<Granted>& granted);
  void Give(const std::string& client) noexcept;
  void ForgetIfIdle(std::unordered_map<std::string, Client>::iterator client);

  const int total_;
  const int per_client_;
  const int queued_per_client_;
  const int reserved_;  // places only a client holding none may take
  mutable std::mutex mutex_;
  int in_use_ = 0;
  Ticket next_ticket_ = 1;
  std::unordered_map<std::string, Client> clients_;
  std::list<std::string> turn_;  // clients with waiting requests, next to serve first
  std::unordered_map<Ticket, std::string> tickets_;  // waiting requests' clients
};

}  // namespace orvelta
