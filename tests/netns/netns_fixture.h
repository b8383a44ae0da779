// Lets a test program run itself inside the client namespace of tests/netns/topology.sh.
//
// Call EnterTopologyOrContinue first thing in main(). As root, outside the network, it
// replaces the program with with_topology.sh, which builds a fresh network, runs the
// program again inside the client namespace, and removes the network whatever happens.
// Inside the network, without root, or where with_topology.sh found that no network can
// be built, it returns and the program runs its tests; those call TopologySkipReason()
// and skip with its text when it is not empty.
#pragma once

#include <string>

namespace orvelta::testing {

// Returns only when the tests should run in this process (see above). If the re-run
// cannot start, it prints why and exits with status 1.
void EnterTopologyOrContinue(int argc, char** argv);

// True inside the client namespace of a topology built for this run.
bool InTopology();

// "" inside the topology; otherwise why the namespaced tests cannot run here.
std::string TopologySkipReason();

// The namespace name of one topology host ("c", "r1", "d", ...).
std::string TopologyNamespace(const std::string& host);

}  // namespace orvelta::testing
