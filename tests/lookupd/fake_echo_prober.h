// An EchoProberSource for tests: each echo takes the next scripted reply (or none, a
// time-out), and every send is recorded.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "probes/echo_prober.h"

namespace orvelta::testing {

struct SentEcho {
  std::uint32_t destination;
  std::size_t payload_size;
  std::uint8_t ttl;
  std::chrono::milliseconds timeout;
};

class FakeEchoProberSource final : public EchoProberSource {
 public:
  std::unique_ptr<EchoProber> OpenProber() override {
    ++opened;
    if (!can_open) return nullptr;
    return std::make_unique<Prober>(*this);
  }

  bool can_open = true;
  int opened = 0;
  std::deque<std::optional<EchoReply>> script;  // empty script: every echo times out
  std::vector<SentEcho> sent;

 private:
  class Prober final : public EchoProber {
   public:
    explicit Prober(FakeEchoProberSource& source) : source_(source) {}
    int SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
                 const EchoOptions& options, EchoReply& reply,
                 std::chrono::milliseconds timeout) override {
      source_.sent.push_back({destination, payload.size(), options.ttl, timeout});
      if (source_.script.empty()) return 0;
      auto next = source_.script.front();
      source_.script.pop_front();
      if (!next) return 0;
      reply = *next;
      return 1;
    }

   private:
    FakeEchoProberSource& source_;
  };
};

}  // namespace orvelta::testing
