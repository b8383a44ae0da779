// Linux sockets need no library start or release: the platform always succeeds.
#include "probes/sockets.h"

namespace orvelta {
namespace {

class LinuxSockets final : public SocketsPlatform {
 public:
  int Startup(unsigned short /*version*/) override { return 0; }
  int Cleanup() override { return 0; }
};

}  // namespace

SocketsPlatform& SystemSockets() {
  static LinuxSockets platform;
  return platform;
}

}  // namespace orvelta
