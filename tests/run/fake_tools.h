// Stand-ins for the resolver, the socket library, the ICMP prober and the page
// fetcher, so that a whole run, on any board, takes milliseconds and every answer is
// chosen by the test.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "format/ip_address.h"
#include "probes/inet_headers.h"
#include "run/check_run.h"

namespace orvelta::testing {

class FakeResolver final : public Resolver {
 public:
  std::map<std::string, std::string> names;  // dotted address -> official name

  ResolverAnswer OfficialName(const IpAddress& address) override {
    const auto found = names.find(address.ToText());
    if (found == names.end()) return {.error = ResolveError::kNoRecord};
    return {.name = found->second};
  }
};

class FakeSockets final : public SocketsPlatform {
 public:
  int startup_result = 0;  // anything but 0 fails the start

  int Startup(unsigned short) override { return startup_result; }
  int Cleanup() override { return 0; }
};

// One scripted answer per probe, in order, whichever family it goes to; a probe past the
// end of the script goes unanswered.
struct ScriptedEcho {
  bool answered;
  std::string from;
  int round_trip_ms = 5;
};

class ScriptedProberSource final : public EchoProberSource {
 public:
  explicit ScriptedProberSource(std::vector<ScriptedEcho> script = {})
      : script_(script.begin(), script.end()) {}

  bool refuse = false;                         // no ICMP endpoint can be had
  std::optional<AddressFamily> refuse_family;  // none of this family

  std::unique_ptr<EchoProber> OpenProber() override { return OpenProberFor(AddressFamily::kIpv4); }
  std::unique_ptr<EchoProber> OpenProberFor(AddressFamily family) override {
    if (refuse || refuse_family == family) return nullptr;
    return std::make_unique<Prober>(this);
  }

 private:
  class Prober final : public EchoProber {
   public:
    explicit Prober(ScriptedProberSource* source) : source_(source) {}
    int SendEcho(std::uint32_t, std::span<const std::uint8_t>, const EchoOptions&, EchoReply& reply,
                 std::chrono::milliseconds) override {
      std::lock_guard lock(source_->mutex_);
      if (source_->script_.empty()) return 0;
      const ScriptedEcho echo = source_->script_.front();
      source_->script_.pop_front();
      if (!echo.answered) return 0;
      inet_pton(AF_INET, echo.from.c_str(), &reply.address);
      reply.round_trip_ms = echo.round_trip_ms;
      return 1;
    }
    int SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                   const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                   std::chrono::milliseconds timeout) override {
      if (destination.IsIpv4())
        return EchoProber::SendEchoTo(destination, payload, options, reply, sender, timeout);
      std::lock_guard lock(source_->mutex_);
      if (source_->script_.empty()) return 0;
      const ScriptedEcho echo = source_->script_.front();
      source_->script_.pop_front();
      const std::optional<IpAddress> from = ParseIpAddress(echo.from);
      if (!echo.answered || !from) return 0;
      sender = *from;
      reply.round_trip_ms = echo.round_trip_ms;
      return 1;
    }

   private:
    ScriptedProberSource* source_;
  };

  std::mutex mutex_;
  std::deque<ScriptedEcho> script_;
};

// Answers by service: URLs holding "Ping.vbs.asp" get the ping page, others the whois
// page. Records every URL asked for.
class FakeFetcher final : public PageFetcher {
 public:
  FetchResult ping_page{true, "Pinging: Reply from target"};
  FetchResult whois_page{true, "NetRange: 198.51.100.0 - 198.51.100.255"};

  FetchResult Fetch(const std::string& url, std::stop_token) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    return url.find("Ping.vbs.asp") != std::string::npos ? ping_page : whois_page;
  }

  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

inline constexpr char kPingService[] = "http://ping.test";
inline constexpr char kWhoisService[] = "http://whois.test";

}  // namespace orvelta::testing
