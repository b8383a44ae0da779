// The system's resolver, socket library, ICMP endpoint and page fetcher, owned together
// for the life of a program: system_tools_posix.cpp and system_tools_windows.cpp pick
// each platform's. Every front end (both windows and orvelta-check) runs on these; the
// tests bring fakes.
#pragma once

#include <memory>
#include <string>

#include "run/check_run.h"

namespace orvelta {

// What the user can do when no ICMP endpoint can be had, in this platform's terms.
extern const char kIcmpPermissionHint[];

class SystemTools {
 public:
  virtual ~SystemTools() = default;
  // The tools of a run against these services (scheme, host and optional port). Each
  // allows calls from many threads at once.
  virtual CheckTools Tools(std::string ping_service, std::string whois_service) = 0;
  // Opens up to `per_family` ICMP sockets of each family now, for the probes to take
  // turns with, before the privilege that opens them is given up (raw_socket_privilege.h).
  virtual void KeepIcmpSockets(int /*per_family*/) {}
};

std::unique_ptr<SystemTools> MakeSystemTools();

}  // namespace orvelta
