#include "lookupd/whois/whois_reply.h"

#include <algorithm>
#include <array>

#include "format/ascii_case.h"

namespace orvelta {
namespace {

std::string_view Trim(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of the first line whose key (before ':', any case) is `key`.
std::optional<std::string_view> FirstValue(std::string_view reply, std::string_view key) {
  while (!reply.empty()) {
    auto end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    reply.remove_prefix(end == std::string_view::npos ? reply.size() : end + 1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (Lower(Trim(line.substr(0, colon))) == key) return Trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

// The value of the last line whose key is `key`.
std::optional<std::string_view> LastValue(std::string_view reply, std::string_view key) {
  std::optional<std::string_view> last;
  while (auto value = FirstValue(reply, key)) {
    last = value;
    // The value is a view into `reply`: go on past its line.
    reply.remove_prefix(static_cast<std::size_t>(value->data() - reply.data()) + value->size());
  }
  return last;
}

// A referral's server name: lower case, without a "whois://" prefix, ":port" or path.
std::optional<std::string> ServerName(std::string_view value) {
  std::string name = Lower(value);
  if (name.starts_with("whois://")) name.erase(0, 8);
  if (auto end = name.find_first_of(":/ \t"); end != std::string::npos) name.erase(end);
  if (name.empty()) return std::nullopt;
  return name;
}

// What the registries write when they hold nothing for a query, in lower case.
constexpr std::array<std::string_view, 4> kNoRecordPhrases = {
    "no match found for",  // the American registry
    "no entries found",    // the European, Asian-Pacific and African registries
    "no match for",        // the Latin American registry, and our own page
    "returned 0 objects",  // the root
};

}  // namespace

std::optional<std::string> FindReferral(std::string_view reply) {
  auto value = FirstValue(reply, "refer");
  if (!value || value->empty()) value = FirstValue(reply, "whois");
  if (!value || value->empty()) return std::nullopt;
  return ServerName(*value);
}

std::optional<std::string> FindRegistryReferral(std::string_view reply) {
  auto value = LastValue(reply, "referralserver");
  if (!value || value->empty()) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string> WhoisReferralName(std::string_view referral) {
  if (!Lower(referral).starts_with("whois://")) return std::nullopt;
  return ServerName(referral);
}

bool SaysNoRecord(std::string_view reply) {
  if (Trim(reply).empty()) return true;
  std::string lower = Lower(reply);
  return std::any_of(
      kNoRecordPhrases.begin(), kNoRecordPhrases.end(),
      [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

}  // namespace orvelta
