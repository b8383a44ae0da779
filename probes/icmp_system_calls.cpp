/*
 * Routes the prober's socket, poll and message calls straight to the kernel through one shared
 * object, so production code and tests go through the same IcmpSystemCalls interface. Each
 * override passes its arguments and result through unchanged, errno included.
 */
#include "probes/icmp_system_calls.h"

#include <unistd.h>

namespace orvelta {
namespace {

class KernelCalls final : public IcmpSystemCalls {
 public:
  int Socket(int domain, int type, int protocol) override {
    return ::socket(domain, type, protocol);
  }
  int Close(int fd) override { return ::close(fd); }
  int SetSockOpt(int fd, int level, int name, const void* value, socklen_t size) override {
    return ::setsockopt(fd, level, name, value, size);
  }
  int Bind(int fd, const sockaddr* address, socklen_t size) override {
    return ::bind(fd, address, size);
  }
  int GetSockName(int fd, sockaddr* address, socklen_t* size) override {
    return ::getsockname(fd, address, size);
  }
  ssize_t SendTo(int fd, const void* data, size_t size, int flags, const sockaddr* address,
                 socklen_t address_size) override {
    return ::sendto(fd, data, size, flags, address, address_size);
  }
  ssize_t RecvMsg(int fd, msghdr* message, int flags) override {
    return ::recvmsg(fd, message, flags);
  }
  int Poll(pollfd* fds, nfds_t count, int timeout_ms) override {
    return ::poll(fds, count, timeout_ms);
  }
};

}  // namespace

IcmpSystemCalls& RealIcmpSystemCalls() {
  // A function-local static is built on the first call, only once even when first calls race, and
  // the same object is returned every time after.
  static KernelCalls calls;
  return calls;
}

}  // namespace orvelta
