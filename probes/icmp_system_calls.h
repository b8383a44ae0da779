// The few system calls the ICMP prober makes, behind a seam so that tests can make
// them fail (EACCES on socket, EINTR on poll) without a kernel that does so.
// Each member behaves like the call it is named after: -1 and errno on failure.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace orvelta {

class IcmpSystemCalls {
 public:
  virtual ~IcmpSystemCalls() = default;
  virtual int Socket(int domain, int type, int protocol) = 0;
  virtual int Close(int fd) = 0;
  virtual int SetSockOpt(int fd, int level, int name, const void* value, socklen_t size) = 0;
  virtual int Bind(int fd, const sockaddr* address, socklen_t size) = 0;
  virtual int GetSockName(int fd, sockaddr* address, socklen_t* size) = 0;
  virtual ssize_t SendTo(int fd, const void* data, size_t size, int flags, const sockaddr* address,
                         socklen_t address_size) = 0;
  virtual ssize_t RecvMsg(int fd, msghdr* message, int flags) = 0;
  virtual int Poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
};

// The kernel's own calls.
IcmpSystemCalls& RealIcmpSystemCalls();

}  // namespace orvelta
