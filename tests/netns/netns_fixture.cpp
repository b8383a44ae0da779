/*
 * Reads environment variables to tell whether this test process already runs inside the namespace
 * topology. If it does not, it either re-executes itself through with_topology.sh or explains why
 * the namespaced tests must skip. InTopology, TopologySkipReason and EnterTopologyOrContinue all
 * read the same variables, so the three always agree about where the process stands.
 */
#include "tests/netns/netns_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orvelta::testing {
namespace {
constexpr char kInsideVariable[] = "ORVELTA_NETNS_INSIDE";
constexpr char kPrefixVariable[] = "ORVELTA_NETNS_PREFIX";
// Set by with_topology.sh, which runs the program outside any network where none can
// be built, to say why.
constexpr char kUnavailableVariable[] = "ORVELTA_NETNS_UNAVAILABLE";
}  // namespace

bool InTopology() {
  const char* inside = std::getenv(kInsideVariable);
  // INSIDE must be exactly "1" and PREFIX must also be set.
  return inside != nullptr && std::string(inside) == "1" && std::getenv(kPrefixVariable);
}

std::string TopologySkipReason() {
  if (InTopology()) return "";
  // A reason from with_topology.sh comes before the root check.
  if (const char* unavailable = std::getenv(kUnavailableVariable)) {
    return std::string("the test network cannot be built here: ") + unavailable;
  }
  if (geteuid() != 0) {
    return "needs root: the test builds its own network namespaces (ip netns, nftables, "
           "dnsmasq); run it as root, as CI does";
  }
  return "needs the test network: run this program directly as root, or through "
         "tests/netns/with_topology.sh";
}

std::string TopologyNamespace(const std::string& host) {
  const char* prefix = std::getenv(kPrefixVariable);
  // With no prefix set, the host name is used as it stands, e.g. "r1".
  return std::string(prefix != nullptr ? prefix : "") + host;
}

void EnterTopologyOrContinue(int argc, char** argv) {
  // Returning in these cases lets non-root runs skip, and stops a run already inside the topology
  // from re-executing itself again.
  if (InTopology() || geteuid() != 0 || std::getenv(kUnavailableVariable)) return;
  std::vector<char*> arguments;
  static char shell[] = "/bin/bash";
  static char script[] = ORVELTA_NETNS_DIR "/with_topology.sh";
  arguments.push_back(shell);
  arguments.push_back(script);
  // The program again, by a path that works from any directory.
  static char self[4096] = {};
  // readlink does not add a terminating zero; keeping one byte spare in the zeroed buffer keeps
  // the path terminated. If readlink fails, argv[0] is used instead.
  const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
  arguments.push_back(size > 0 ? self : argv[0]);
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  // Flushes stdio so output buffered so far is not lost when execv replaces the process.
  std::fflush(nullptr);
  execv(shell, arguments.data());
  // execv returns only on failure.
  std::perror("could not start " ORVELTA_NETNS_DIR "/with_topology.sh");
  std::exit(1);
}

}  // namespace orvelta::testing
