/*
 * Turns operator-written server entries into WhoisServer values and builds each server's query
 * line. ParseWhoisServer splits off an optional NAME= prefix, then a trailing :PORT, checks both
 * name and host with IsHostText and keeps the name in lower case. ParseWhoisServerList runs it
 * over each comma-separated piece and fails as a whole on any bad piece. WhoisQueryLine picks the
 * query form from the name alone.
 */
#include "lookupd/whois/whois_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "format/ascii_case.h"

namespace orvelta {
namespace {

constexpr char kAmericanRegistry[] = "whois.arin.net";

// Host names and IPv4 literals only: letters, digits, '-', '.', '_'. Anything else in a
// server entry is a typing mistake, not something to hand to the resolver.
bool IsHostText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
  });
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or blank, so "+43" and " 43" fail; trailing bytes leave `end` short,
  // and 0 is no port.
  if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<WhoisServer> ParseWhoisServer(std::string_view entry) {
  std::string_view name = entry;
  std::string_view address = entry;
  if (auto equals = entry.find('='); equals != std::string_view::npos) {
    name = entry.substr(0, equals);
    address = entry.substr(equals + 1);
  }
  WhoisServer server;
  std::string_view host = address;
  // rfind takes the last colon: "a=b:c:43" gives host "b:c", which IsHostText then rejects.
  if (auto colon = address.rfind(':'); colon != std::string_view::npos) {
    auto port = ParsePort(address.substr(colon + 1));
    if (!port) return std::nullopt;
    server.port = *port;
    host = address.substr(0, colon);
  }
  if (name == address) name = host;  // NAME:PORT names the entry NAME
  if (!IsHostText(name) || !IsHostText(host)) return std::nullopt;
  server.name = Lower(name);
  server.host = std::string(host);
  return server;
}

std::optional<std::vector<WhoisServer>> ParseWhoisServerList(std::string_view entries) {
  std::vector<WhoisServer> servers;
  // An empty list, or a trailing or doubled comma, hands ParseWhoisServer an empty entry, which
  // fails, so the whole list fails.
  while (true) {
    auto comma = entries.find(',');
    auto server = ParseWhoisServer(entries.substr(0, comma));
    if (!server) return std::nullopt;
    servers.push_back(*std::move(server));
    if (comma == std::string_view::npos) break;
    entries.remove_prefix(comma + 1);
  }
  return servers;
}

std::string DescribeWhoisServer(const WhoisServer& server) {
  return server.host + ":" + std::to_string(server.port);
}

std::string WhoisQueryLine(const WhoisServer& server, const std::string& address) {
  if (server.name == kAmericanRegistry) return "n + " + address;
  return address;
}

}  // namespace orvelta
