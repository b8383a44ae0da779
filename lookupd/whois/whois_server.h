// The whois servers the service may talk to: the root it always asks first and the
// allow-list of registries a referral, the root's or a registry's, may lead to.
//
// An entry is written NAME, NAME:PORT or NAME=HOST:PORT. NAME is what a referral
// must say for the entry to be followed, and it also picks the registry's query form;
// HOST:PORT is where the connection goes (HOST defaults to NAME, PORT to 43). The
// NAME=HOST:PORT form lets an operator, or a test, put a registry at another address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelta {

inline constexpr std::uint16_t kWhoisPort = 43;

inline constexpr char kDefaultWhoisRoot[] = "whois.iana.org";
// The five regional registries.
inline constexpr char kDefaultWhoisAllowList[] =
    "whois.afrinic.net,whois.apnic.net,whois.arin.net,whois.lacnic.net,whois.ripe.net";

struct WhoisServer {
  std::string name;  // lower case
  std::string host;
  std::uint16_t port = kWhoisPort;

  friend bool operator==(const WhoisServer&, const WhoisServer&) = default;
};

// One entry; nullopt when it is malformed (empty name or host, bad port, blanks).
std::optional<WhoisServer> ParseWhoisServer(std::string_view entry);

// A comma-separated list of entries; nullopt when any entry is malformed or the list is
// empty.
std::optional<std::vector<WhoisServer>> ParseWhoisServerList(std::string_view entries);

// "host:port" for messages and logs.
std::string DescribeWhoisServer(const WhoisServer& server);

// The query line (without its CRLF) that `server` expects for an IPv4 address: the
// American registry wants "n + A" (network records, full detail); the others take the
// bare address.
std::string WhoisQueryLine(const WhoisServer& server, const std::string& address);

}  // namespace orvelta
