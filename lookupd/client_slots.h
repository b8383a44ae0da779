// Places shared out among client addresses: at most `total` held at once, and at most
// `per_client` by any one address, so that one client cannot take every place. The
// service uses one table for its open connections and one for its workers. A request
// that finds no place is refused at once rather than queued. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvelta {

inline constexpr int kDefaultMaxClients = 16;
inline constexpr int kDefaultMaxPerClient = 4;

class ClientSlots {
 public:
  enum class Refusal {
    kNone,
    kFull,        // every place is taken
    kClientFull,  // the client holds its share already
  };

  ClientSlots(int total, int per_client) : total_(total), per_client_(per_client) {}
  ClientSlots(const ClientSlots&) = delete;
  ClientSlots& operator=(const ClientSlots&) = delete;

  // Holds one place while it lives; empty when none was free. Move-only.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : table_(other.table_), client_(std::move(other.client_)) {
      other.table_ = nullptr;
    }
    Slot& operator=(Slot&& other) noexcept;
    ~Slot() { Release(); }
    explicit operator bool() const { return table_ != nullptr; }

   private:
    friend class ClientSlots;
    Slot(ClientSlots* table, std::string client) : table_(table), client_(std::move(client)) {}
    void Release() noexcept;

    ClientSlots* table_ = nullptr;
    std::string client_;
  };

  // A place for `client`, or an empty Slot with `refusal` saying why.
  Slot TryTake(const std::string& client, Refusal* refusal = nullptr);

  int InUse() const;
  int HeldBy(const std::string& client) const;
  // Addresses holding at least one place; never more than the places.
  std::size_t Holders() const;

 private:
  void Give(const std::string& client) noexcept;

  const int total_;
  const int per_client_;
  mutable std::mutex mutex_;
  int in_use_ = 0;
  std::unordered_map<std::string, int> held_;  // only clients holding places
};

}  // namespace orvelta
