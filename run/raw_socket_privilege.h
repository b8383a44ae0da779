// The privilege to open raw sockets, which a program installed with it (on Linux the file
// capability cap_net_raw) needs only while it opens its ICMP sockets. The same privilege
// opens packet sockets, host-wide capture included, so the program gives it up as soon as
// its sockets are open and before it reads anything a peer sends: a fault in a parser
// fed by a hostile page then reaches nothing more than the person's own rights.
//
// One file per platform; Windows has no such privilege and its calls do nothing.
#pragma once

#include <string>

namespace orvelta {

// Whether this process may open raw sockets by privilege (rather than as any user may).
bool HoldsRawSocketPrivilege();

// Removes the privilege from the process's permitted and effective sets, so that
// nothing it runs later can take it back. An empty text when done (or never held), else
// what failed.
std::string DropRawSocketPrivilege();

}  // namespace orvelta
