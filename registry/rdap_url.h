// The https URLs an RDAP client asks: a registry's base URL from the bootstrap
// ("https://rdap.arin.net/registry/"), the query built on it, and the Location of a
// redirect. Only the absolute https form with a host is read: no user part, no
// fragment, and nothing a peer wrote that could change which host is asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvelta {

inline constexpr std::size_t kRdapUrlCap = 2048;

struct RdapUrl {
  std::string host;  // lower case; an IPv6 literal without its brackets
  std::uint16_t port = 443;
  std::string path;  // from the first "/", query included; "/" at least

  friend bool operator==(const RdapUrl&, const RdapUrl&) = default;
};

// nullopt for anything but "https://host[:port][/path]" of at most kRdapUrlCap bytes
// of printable ASCII.
std::optional<RdapUrl> ParseRdapUrl(std::string_view text);

std::string RdapUrlText(const RdapUrl& url);

// The URL of the IP query under a base URL: base path + "ip/" + the address.
RdapUrl RdapIpQuery(const RdapUrl& base, std::string_view address);

// True when both name the same host and port: the test a redirect must pass.
bool SameServer(const RdapUrl& a, const RdapUrl& b);

}  // namespace orvelta
