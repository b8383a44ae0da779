// How many questions each registry may be asked per minute. Registries ban clients that
// ask too often (one bans past about 10 a minute), and several instances of the service
// share one registry's patience, so each instance spends only its share of the budget.
//
// A token bucket per registry, refilled evenly over the minute and holding at most one
// minute's worth. A question that finds the bucket empty may reserve a token that will
// come within `most_wait` (it waits that long, then goes); past that it is refused and
// told when a token will be free. Shared by the whois and RDAP clients; not thread-safe
// (its owner serialises calls).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvelta {

// Questions a registry is asked per minute by the whole farm unless a flag says otherwise.
inline constexpr int kDefaultRegistryQueriesPerMinute = 60;
// The registry that bans early.
inline constexpr char kStrictRegistry[] = "whois.lacnic.net";
inline constexpr int kStrictRegistryQueriesPerMinute = 10;
// How long a question may wait for a token before it is refused.
inline constexpr std::chrono::milliseconds kDefaultRegistryBudgetWait{2000};

// The part of each registry's budget this instance spends: 1/3 with three instances.
struct RegistryShare {
  int part = 1;
  int of = 1;
  friend bool operator==(const RegistryShare&, const RegistryShare&) = default;
};

// "1/3", "2/5", "1": nullopt unless 0 < part <= of.
std::optional<RegistryShare> ParseRegistryShare(std::string_view text);

struct RegistryBudgetSettings {
  // Per registry name, per minute, for the whole farm; 0 means no limit. Registries not
  // named get `default_per_minute`, except the strict one, which gets its own default.
  std::map<std::string, int> per_minute;
  int default_per_minute = kDefaultRegistryQueriesPerMinute;
  RegistryShare share;
  std::chrono::milliseconds most_wait = kDefaultRegistryBudgetWait;
};

// "whois.lacnic.net=10": nullopt unless NAME=COUNT with COUNT >= 0.
std::optional<std::pair<std::string, int>> ParseRegistryBudget(std::string_view text);

class RegistryBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RegistryBudget(RegistryBudgetSettings settings);

  struct Grant {
    bool granted = false;
    // Granted: how long to wait before asking (0 when a token was at hand). Refused: how
    // long until a token is free.
    Clock::duration wait{};
  };
  Grant Take(const std::string& registry, Clock::time_point now);

  // This instance's questions per minute for `registry`; 0 when unlimited.
  double PerMinute(const std::string& registry) const;

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point filled;
  };
  RegistryBudgetSettings settings_;
  std::map<std::string, Bucket, std::less<>> buckets_;
};

}  // namespace orvelta
