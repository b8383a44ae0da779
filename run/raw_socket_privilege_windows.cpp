#include "run/raw_socket_privilege.h"

namespace orvelta {

// Windows sends echoes through its ICMP helper, which needs no privilege to give up.
bool HoldsRawSocketPrivilege() { return false; }
std::string DropRawSocketPrivilege() { return {}; }

}  // namespace orvelta
