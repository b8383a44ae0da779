// Starting and releasing the socket library around each lookup and each trace.
//
// Linux has no socket library to start, so the default platform always succeeds; the
// seam exists so that callers keep their bracketing (start at the beginning, release on
// every way out after a successful start) and so that tests can make either call fail.
#pragma once

#include "probes/probe_sink.h"

namespace orvelta {

// Version 1.1: major in the low byte, minor in the high byte.
inline constexpr unsigned short kSocketsVersion = 0x0101;

class SocketsPlatform {
 public:
  virtual ~SocketsPlatform() = default;
  // Both answer 0 on success and a platform error code otherwise.
  virtual int Startup(unsigned short version) = 0;
  virtual int Cleanup() = 0;
};

// The platform this build runs on.
SocketsPlatform& SystemSockets();

// True when the library started. Shows nothing: each caller has its own message.
bool StartSockets(SocketsPlatform& platform);

// Releases the library; on failure tells the user "Windows Sockets error occurred
// during Cleanup." and goes on.
void StopSockets(SocketsPlatform& platform, ProbeSink& sink);

// One start of the library, released when the scope ends if the start succeeded: the
// bracketing of a lookup or a trace shows as a scope. Declare it before anything that
// must be released first (the ICMP endpoint), so that the release comes last.
class SocketsSession {
 public:
  SocketsSession(SocketsPlatform& platform, ProbeSink& sink);
  ~SocketsSession();
  SocketsSession(const SocketsSession&) = delete;
  SocketsSession& operator=(const SocketsSession&) = delete;

  bool Started() const { return started_; }

 private:
  SocketsPlatform& platform_;
  ProbeSink& sink_;
  bool started_;
};

}  // namespace orvelta
