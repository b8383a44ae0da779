// The service's command line: where it listens, which whois servers it may ask, and its
// bounds. --help prints kLookupdUsage; --version asks for the version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lookupd/client_slots.h"
#include "lookupd/whois_answer_cache.h"
#include "lookupd/whois_server.h"

namespace orvelta {

inline constexpr char kDefaultListenHost[] = "127.0.0.1";
inline constexpr std::uint16_t kDefaultListenPort = 8780;
inline constexpr int kMostClients = 1024;

extern const char kLookupdUsage[];

struct LookupdOptions {
  std::string listen_host = kDefaultListenHost;
  std::uint16_t listen_port = kDefaultListenPort;  // 0 picks a free port
  WhoisServer whois_root;
  std::vector<WhoisServer> whois_allowed;
  bool public_only = false;
  int max_clients;                            // requests served at once, 1 to kMostClients
  int max_per_client = kDefaultMaxPerClient;  // of those, from one client address
  int requests_per_minute;                    // per client; 0 means no limit
  WhoisCacheSettings whois_cache;
  bool help = false;
  bool version = false;
};

struct LookupdOptionsParse {
  std::optional<LookupdOptions> options;
  std::string error;  // one line, set when options is empty
};

// `args` without the program name. Accepts "--flag value" and "--flag=value".
LookupdOptionsParse ParseLookupdOptions(const std::vector<std::string>& args);

}  // namespace orvelta
