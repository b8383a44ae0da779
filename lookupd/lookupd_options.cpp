#include "lookupd/lookupd_options.h"

#include <charconv>

#include "lookupd/client_slots.h"
#include "lookupd/rate_limiter.h"

namespace orvelta {

const char kLookupdUsage[] =
    "Usage: orvelta-lookupd [flags]\n"
    "Answers Orvelta's ping and whois requests over HTTP:\n"
    "  GET /co/Ping.vbs.asp?addr=A&count=C&timeout=T&size=S&ttl=L\n"
    "  GET /whois/whois.php?InputQuery=A&InputServer=--automatic--\n"
    "\n"
    "  --listen HOST:PORT     where to listen (default 127.0.0.1:8780; port 0 picks a\n"
    "                         free one, which is printed at start)\n"
    "  --whois-root SERVER    the whois server asked first (default whois.iana.org)\n"
    "  --whois-allow LIST     comma-separated servers a root referral may lead to\n"
    "                         (default the five regional registries)\n"
    "                         A SERVER is NAME, NAME:PORT or NAME=HOST:PORT: NAME is what\n"
    "                         a referral must say and picks the query form, HOST:PORT is\n"
    "                         where to connect (port 43 unless given)\n"
    "  --public               answer \"Bad destination\" for every address the IANA\n"
    "                         special-purpose registry does not call globally\n"
    "                         reachable (loopback, private, shared, documentation,\n"
    "                         benchmarking, reserved...), for multicast, and for this\n"
    "                         host's own addresses; rate-limit loopback clients too.\n"
    "                         Use it on a service exposed to the internet\n"
    "  --max-clients N        ping and whois requests worked on at once, 1-1024\n"
    "                         (default 16); more get 503\n"
    "  --max-per-client N     of those, how many one client address may hold, 1-1024\n"
    "                         (default 4); more get 429 with Retry-After\n"
    "  --rate-limit N         requests per minute per client address (default 60, as a\n"
    "                         burst then refilled steadily; 0 turns it off); more get\n"
    "                         429. A ping is charged one request for each second it\n"
    "                         may wait (count x timeout). Loopback clients are exempt\n"
    "                         unless --public is given\n"
    "  --whois-cache-entries N  whois answers kept, per address (default 10000)\n"
    "  --whois-cache-mib N    memory for kept whois answers, in MiB (default 64)\n"
    "  --whois-cache-seconds N  how long a whois answer is kept (default 3600);\n"
    "                         0 in any of the three turns keeping off\n"
    "  --help                 print this text\n"
    "  --version              print the version\n"
    "\n"
    "Pinging needs an ICMP socket: allow the service's group in\n"
    "net.ipv4.ping_group_range, or give it the CAP_NET_RAW capability.\n";

namespace {

std::optional<int> ParseNumber(const std::string& text, int lowest, int highest) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end || value < lowest || value > highest) {
    return std::nullopt;
  }
  return value;
}

bool ParseListen(const std::string& text, LookupdOptions& options) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  auto port = ParseNumber(text.substr(colon + 1), 0, 65535);
  if (!port) return false;
  options.listen_host = text.substr(0, colon);
  options.listen_port = static_cast<std::uint16_t>(*port);
  return true;
}

}  // namespace

LookupdOptionsParse ParseLookupdOptions(const std::vector<std::string>& args) {
  LookupdOptionsParse parse;
  LookupdOptions options;
  options.whois_root = *ParseWhoisServer(kDefaultWhoisRoot);
  options.whois_allowed = *ParseWhoisServerList(kDefaultWhoisAllowList);
  options.max_clients = kDefaultMaxClients;
  options.requests_per_minute = kDefaultRequestsPerMinute;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> value;
    if (auto equals = flag.find('='); equals != std::string::npos) {
      value = flag.substr(equals + 1);
      flag.erase(equals);
    }
    if (flag == "--help" || flag == "--public" || flag == "--version") {
      if (value) {
        parse.error = flag + " takes no value";
        return parse;
      }
      (flag == "--help"     ? options.help
       : flag == "--public" ? options.public_only
                            : options.version) = true;
      continue;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        parse.error = flag.starts_with("--") && flag != "--" ? flag + " needs a value"
                                                             : "unknown argument " + flag;
        return parse;
      }
      value = args[++i];
    }
    bool good = false;
    if (flag == "--listen") {
      good = ParseListen(*value, options);
    } else if (flag == "--whois-root") {
      auto root = ParseWhoisServer(*value);
      if ((good = root.has_value())) options.whois_root = *root;
    } else if (flag == "--whois-allow") {
      auto allowed = ParseWhoisServerList(*value);
      if ((good = allowed.has_value())) options.whois_allowed = *allowed;
    } else if (flag == "--max-clients") {
      auto number = ParseNumber(*value, 1, kMostClients);
      if ((good = number.has_value())) options.max_clients = *number;
    } else if (flag == "--max-per-client") {
      auto number = ParseNumber(*value, 1, kMostClients);
      if ((good = number.has_value())) options.max_per_client = *number;
    } else if (flag == "--rate-limit") {
      auto number = ParseNumber(*value, 0, 1'000'000);
      if ((good = number.has_value())) options.requests_per_minute = *number;
    } else if (flag == "--whois-cache-entries") {
      auto number = ParseNumber(*value, 0, 10'000'000);
      if ((good = number.has_value())) options.whois_cache.max_entries = std::size_t(*number);
    } else if (flag == "--whois-cache-mib") {
      auto number = ParseNumber(*value, 0, 64 * 1024);
      if ((good = number.has_value())) options.whois_cache.max_bytes = std::size_t(*number) << 20;
    } else if (flag == "--whois-cache-seconds") {
      auto number = ParseNumber(*value, 0, 7 * 24 * 3600);
      if ((good = number.has_value())) options.whois_cache.ttl = std::chrono::seconds(*number);
    } else {
      parse.error = "unknown flag " + flag + " (see --help)";
      return parse;
    }
    if (!good) {
      parse.error = "bad value for " + flag + ": " + *value + " (see --help)";
      return parse;
    }
  }
  parse.options = std::move(options);
  return parse;
}

}  // namespace orvelta
