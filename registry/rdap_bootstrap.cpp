/*
 * Reads RDAP bootstrap JSON into three tables: services_ holds each service's kept base URLs, and
 * the prefix and AS-number entries point at a service by its index. Read may be called once per
 * file, adding to what earlier calls stored. ServersFor, ServersForAs and NamesServer then scan
 * those tables linearly.
 */
#include "registry/rdap_bootstrap.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace orvelta {
namespace {

using Json = nlohmann::json;

std::optional<std::uint32_t> AsNumber(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one unsigned decimal that fits 32 bits: "36864" reads, while
  // "4294967296", a sign, a blank or a trailing byte gives nullopt.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

bool RdapBootstrap::Read(std::string_view file, Kind kind) {
  if (file.size() > kRdapBootstrapCap) return false;
  // With exceptions off, a syntax error gives a discarded value instead of throwing.
  const Json root = Json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) return false;
  const auto services = root.find("services");
  if (services == root.end() || !services->is_array()) return false;

  // Read into copies so that a file that fails halfway adds nothing.
  auto services_read = services_;
  auto prefixes_read = prefixes_;
  auto as_read = as_ranges_;
  // The count starts at what earlier files added, so the limit holds for all files together.
  std::size_t entries = prefixes_.size() + as_ranges_.size();
  for (const Json& service : *services) {
    if (!service.is_array() || service.size() < 2 || !service[0].is_array() ||
        !service[1].is_array()) {
      return false;
    }
    std::vector<RdapUrl> urls;
    for (const Json& base : service[1]) {
      if (!base.is_string()) continue;
      // Plain http bases are passed over: only answers that prove their server count.
      if (auto url = ParseRdapUrl(base.get_ref<const std::string&>())) urls.push_back(*url);
    }
    // A service with no usable base is dropped before its entries are read, so malformed entries
    // there do not fail the file.
    if (urls.empty()) continue;
    // Entries store this index, which stays valid because services_ is only appended to.
    const std::size_t index = services_read.size();
    services_read.push_back(std::move(urls));
    for (const Json& entry : service[0]) {
      if (!entry.is_string()) return false;
      if (++entries > kRdapBootstrapEntryLimit) return false;
      const std::string& text = entry.get_ref<const std::string&>();
      if (kind == Kind::kAddresses) {
        const auto slash = text.find('/');
        const auto range = ParseAddressRange(text);
        // An address entry needs an explicit "/length": the range parser also takes a dash range,
        // which has no length to rank by.
        const auto length = slash == std::string::npos
                                ? std::nullopt
                                : AsNumber(std::string_view(text).substr(slash + 1));
        if (!range || !length) return false;
        prefixes_read.push_back({*range, static_cast<int>(*length), index});
      } else {
        const auto dash = text.find('-');
        const auto first = AsNumber(std::string_view(text).substr(0, dash));
        const auto last =
            dash == std::string::npos ? first : AsNumber(std::string_view(text).substr(dash + 1));
        if (!first || !last || *first > *last) return false;
        as_read.push_back({*first, *last, index});
      }
    }
  }
  services_ = std::move(services_read);
  prefixes_ = std::move(prefixes_read);
  as_ranges_ = std::move(as_read);
  return true;
}

std::vector<RdapUrl> RdapBootstrap::ServersFor(const BlockAddress& address) const {
  const PrefixEntry* best = nullptr;
  for (const PrefixEntry& entry : prefixes_) {
    // Only a strictly longer prefix replaces the best, so among equal lengths the first entry read
    // is kept.
    if (RangeHolds(entry.range, address) && (!best || entry.length > best->length)) {
      best = &entry;
    }
  }
  return best ? services_[best->service] : std::vector<RdapUrl>{};
}

std::vector<RdapUrl> RdapBootstrap::ServersForAs(std::uint32_t as_number) const {
  for (const AsEntry& entry : as_ranges_) {
    // The first range that holds the number wins, in the order read.
    if (entry.first <= as_number && as_number <= entry.last) return services_[entry.service];
  }
  return {};
}

bool RdapBootstrap::NamesServer(const RdapUrl& url) const {
  for (const auto& urls : services_) {
    for (const RdapUrl& base : urls) {
      if (SameServer(base, url)) return true;
    }
  }
  return false;
}

}  // namespace orvelta
