// Bounds the requests served at once: a request that finds every place taken is refused
// at once (HTTP 503) rather than queued behind slow whois servers. Thread-safe.
#pragma once

#include <atomic>

namespace orvelta {

inline constexpr int kDefaultMaxClients = 16;

class ConcurrencyGate {
 public:
  explicit ConcurrencyGate(int places) : places_(places) {}

  // Holds one place while it lives; empty when the gate was full.
  class Ticket {
   public:
    Ticket() = default;
    explicit Ticket(ConcurrencyGate* gate) : gate_(gate) {}
    Ticket(Ticket&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (gate_) gate_->in_use_.fetch_sub(1);
    }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    ConcurrencyGate* gate_ = nullptr;
  };

  Ticket TryEnter() {
    int in_use = in_use_.load();
    while (in_use < places_) {
      if (in_use_.compare_exchange_weak(in_use, in_use + 1)) return Ticket(this);
    }
    return Ticket();
  }

  int InUse() const { return in_use_.load(); }

 private:
  const int places_;
  std::atomic<int> in_use_{0};
};

}  // namespace orvelta
