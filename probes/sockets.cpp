/*
 * Starts the socket library through the platform, counting only a 0 answer as started. A session
 * releases it on destruction only after a successful start, and a failed release becomes an
 * exclamation notice.
 */
#include "probes/sockets.h"

namespace orvelta {
namespace {
constexpr char kCleanupFailedText[] = "Windows Sockets error occurred during Cleanup.";
}  // namespace

bool StartSockets(SocketsPlatform& platform) { return platform.Startup(kSocketsVersion) == 0; }

void StopSockets(SocketsPlatform& platform, ProbeSink& sink) {
  if (platform.Cleanup() != 0) {
    sink.ShowNotice(Notice{kCleanupFailedText, kAppTitle, NoticeIcon::kExclamation});
  }
}

SocketsSession::SocketsSession(SocketsPlatform& platform, ProbeSink& sink)
    : platform_(platform), sink_(sink), started_(StartSockets(platform)) {}

SocketsSession::~SocketsSession() {
  if (started_) StopSockets(platform_, sink_);
}

}  // namespace orvelta
