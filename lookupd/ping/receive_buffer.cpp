/*
 * Builds the start-up notice for a raw socket whose receive buffer the kernel granted smaller than
 * asked.
 */
#include "lookupd/ping/receive_buffer.h"

namespace orvelta {
namespace {

constexpr int kKib = 1024;

// Rounds up to whole KiB: 212992 bytes give "208 KiB", and 1000 give "1 KiB".
std::string KibText(int bytes) { return std::to_string((bytes + kKib - 1) / kKib) + " KiB"; }

}  // namespace

std::string ReceiveBufferNotice(std::string_view socket_name, int asked_bytes, int granted_bytes) {
  if (granted_bytes >= asked_bytes) return "";
  return "orvelta-lookupd: the " + std::string(socket_name) + "'s receive buffer is " +
         KibText(granted_bytes) + ", not the " + KibText(asked_bytes) +
         " asked, so answers that arrive in a burst may be dropped; set sysctl "
         "net.core.rmem_max=" +
         std::to_string(asked_bytes) + " or give the service CAP_NET_ADMIN\n";
}

}  // namespace orvelta
