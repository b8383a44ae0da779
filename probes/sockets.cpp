#include "probes/sockets.h"

namespace orvelta {
namespace {
constexpr char kCleanupFailedText[] = "Windows Sockets error occurred during Cleanup.";
}  // namespace

bool StartSockets(SocketsPlatform& platform) { return platform.Startup(kSocketsVersion) == 0; }

void StopSockets(SocketsPlatform& platform, ProbeBoard& board) {
  if (platform.Cleanup() != 0) {
    board.ShowNotice(Notice{kCleanupFailedText, kAppTitle, NoticeIcon::kExclamation});
  }
}

SocketsSession::SocketsSession(SocketsPlatform& platform, ProbeBoard& board)
    : platform_(platform), board_(board), started_(StartSockets(platform)) {}

SocketsSession::~SocketsSession() {
  if (started_) StopSockets(platform_, board_);
}

}  // namespace orvelta
