/*
 * Parses the share and per-registry budget settings, and spends each registry's budget as a token
 * bucket. PerMinute turns the farm-wide rate into this instance's share. Take refills the
 * registry's bucket for the time since its last refill, then grants, reserves or refuses one
 * question. A bucket is created on a registry's first Take and is never removed.
 */
#include "lookupd/registry/registry_budget.h"

#include <algorithm>
#include <charconv>

namespace orvelta {
namespace {

std::optional<int> Count(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, trailing characters and values past int are rejected, so "3x" and "" give nullopt.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  return value;
}

}  // namespace

std::optional<RegistryShare> ParseRegistryShare(std::string_view text) {
  const auto slash = text.find('/');
  auto part = Count(text.substr(0, slash));
  // With no slash, the whole text is the part and the share is out of 1, so "1" gives 1/1 and "2"
  // fails the check part <= of.
  auto of = slash == std::string_view::npos ? std::optional<int>(1) : Count(text.substr(slash + 1));
  if (!part || !of || *part <= 0 || *of <= 0 || *part > *of) return {};
  return RegistryShare{*part, *of};
}

std::optional<std::pair<std::string, int>> ParseRegistryBudget(std::string_view text) {
  const auto equals = text.find('=');
  // A leading '=' or a missing '=' is rejected. The name is lower-cased, so "WHOIS.LACNIC.NET=10"
  // is keyed as "whois.lacnic.net".
  if (equals == 0 || equals == std::string_view::npos) return {};
  auto count = Count(text.substr(equals + 1));
  if (!count || *count < 0) return {};
  std::string name(text.substr(0, equals));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::pair{std::move(name), *count};
}

RegistryBudget::RegistryBudget(RegistryBudgetSettings settings) : settings_(std::move(settings)) {}

double RegistryBudget::PerMinute(const std::string& registry) const {
  int whole = settings_.default_per_minute;
  if (auto named = settings_.per_minute.find(registry); named != settings_.per_minute.end()) {
    whole = named->second;
  } else if (registry == kStrictRegistry) {
    whole = std::min(whole, kStrictRegistryQueriesPerMinute);
  }
  if (whole <= 0) return 0;
  // Example: 60 a minute with a share of 1/3 gives 20.
  return static_cast<double>(whole) * settings_.share.part / settings_.share.of;
}

RegistryBudget::Grant RegistryBudget::Take(const std::string& registry, Clock::time_point now) {
  const double per_minute = PerMinute(registry);
  if (per_minute <= 0) return {true, {}};
  const double per_second = per_minute / 60.0;
  // A share below one question a minute still lets one through now and then; the bucket
  // holds at least one token so that a question is ever possible.
  const double most = std::max(1.0, per_minute);
  // A new bucket starts full.
  auto [found, fresh] = buckets_.try_emplace(registry, Bucket{most, now});
  Bucket& bucket = found->second;
  // A time not after the last refill leaves the bucket as it was.
  if (!fresh && now > bucket.filled) {
    const double seconds = std::chrono::duration<double>(now - bucket.filled).count();
    bucket.tokens = std::min(most, bucket.tokens + seconds * per_second);
    bucket.filled = now;
  }
  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    return {true, {}};
  }
  const auto wait = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>((1.0 - bucket.tokens) / per_second));
  if (wait <= settings_.most_wait) {
    // Reserved: the bucket goes below empty, so later questions wait behind this one.
    bucket.tokens -= 1.0;
    return {true, wait};
  }
  // A refused question takes nothing, so the bucket keeps filling.
  return {false, wait};
}

}  // namespace orvelta
