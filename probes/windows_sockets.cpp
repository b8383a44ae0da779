// Winsock must be started before any socket, name or ICMP call and released after the
// last one; each start is counted by Winsock and needs its own release.
#include <winsock2.h>

#include "probes/sockets.h"

namespace orvelta {
namespace {

class WindowsSockets final : public SocketsPlatform {
 public:
  int Startup(unsigned short version) override {
    WSADATA data{};
    return WSAStartup(version, &data);
  }
  int Cleanup() override { return WSACleanup() == 0 ? 0 : WSAGetLastError(); }
};

}  // namespace

SocketsPlatform& SystemSockets() {
  static WindowsSockets platform;
  return platform;
}

}  // namespace orvelta
