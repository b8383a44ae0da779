/*
 * Reads and writes the https URLs of RDAP queries as RdapUrl values. ParseRdapUrl checks size,
 * bytes and scheme, then splits authority from path, then host from port, and lower-cases the
 * host. RdapUrlText writes a URL back, bracketing any host that holds a colon and leaving out port
 * 443. RdapIpQuery builds the IP query path under a base. SameServer compares host and port only.
 */
#include "registry/rdap_url.h"

#include <charconv>

namespace orvelta {

std::optional<RdapUrl> ParseRdapUrl(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (text.size() > kRdapUrlCap) return std::nullopt;
  for (char c : text) {
    // Spaces, control bytes and any byte of 0x7f or above are refused anywhere in the text.
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  if (text.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return std::nullopt;
  }
  text.remove_prefix(kScheme.size());
  if (text.find('#') != std::string_view::npos) return std::nullopt;
  // The authority ends at the first "/" or "?", so a "?" straight after the host still ends it.
  const auto path_at = text.find_first_of("/?");
  std::string_view authority = text.substr(0, path_at);
  RdapUrl url;
  // Appended piece by piece: GCC 12 at -O3 takes an insert at the front for an
  // overlapping copy (-Wrestrict).
  const std::string_view after_host =
      path_at == std::string_view::npos ? std::string_view{} : text.substr(path_at);
  if (after_host.empty() || after_host.front() == '?') url.path.push_back('/');
  url.path.append(after_host);
  // A "@" anywhere in the authority is refused, so no user part can come before the host.
  if (authority.find('@') != std::string_view::npos || authority.empty()) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  // A bracketed literal may hold only hex digits, colons and dots, and after "]" only nothing or
  // ":port".
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
    for (char c : host) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return std::nullopt;
    }
  } else {
    // The first colon splits host from port; a second colon lands in the port, which from_chars
    // then fails to read to its end.
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    for (char c : host) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-' || c == '.';
      if (!ok) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  // The port must be all digits and lie in 1 to 65535; a bare trailing ":" with nothing after it
  // is refused below.
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    url.port = static_cast<std::uint16_t>(value);
  } else if (authority.back() == ':') {
    return std::nullopt;
  }
  // Lower-casing the host lets SameServer and equality ignore case in the host.
  for (char c : host) url.host += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return url;
}

std::string RdapUrlText(const RdapUrl& url) {
  // Only a bracketed literal can hold a colon, since plain hosts refuse one, so a colon marks the
  // host for brackets.
  const bool literal6 = url.host.find(':') != std::string::npos;
  std::string text = "https://";
  if (literal6) text.push_back('[');
  text += url.host;
  if (literal6) text.push_back(']');
  if (url.port != 443) {
    text.push_back(':');
    text += std::to_string(url.port);
  }
  text += url.path;
  return text;
}

RdapUrl RdapIpQuery(const RdapUrl& base, std::string_view address) {
  RdapUrl query = base;
  query.path = query.path.substr(0, query.path.find('?'));
  if (query.path.empty() || query.path.back() != '/') query.path += '/';
  query.path += "ip/";
  query.path += address;
  return query;
}

// Paths are not compared: a redirect may move anywhere on the same host and port.
bool SameServer(const RdapUrl& a, const RdapUrl& b) { return a.host == b.host && a.port == b.port; }

}  // namespace orvelta
