/*
 * Formats batch progress as one status line and keeps rewriting it in place on the error stream,
 * using a carriage return and then erase-to-end-of-line. ProgressText builds the words and the
 * time-left estimate, and the drawn text passes through TerminalText. ProgressLine draws at most
 * once per kRedrawEvery by its own clock, which can be replaced. It also remembers whether a line
 * is on screen, so Clear erases only a line that is there.
 */
#include "cli/progress_line.h"

#include "cli/terminal_text.h"

namespace orvelta::cli {
namespace {

constexpr std::chrono::milliseconds kRedrawEvery{100};

// Prints whole minutes, then seconds padded to two digits: 65 s gives "1:05" and 204 s gives
// "3:24".
std::string MinutesAndSeconds(std::chrono::seconds time) {
  const long long seconds = time.count();
  std::string text = std::to_string(seconds / 60) + ':';
  if (seconds % 60 < 10) text += '0';
  return text + std::to_string(seconds % 60);
}

}  // namespace

std::string ProgressText(const BatchProgress& progress, std::uint64_t failed,
                         std::chrono::steady_clock::duration elapsed) {
  std::string text = std::to_string(progress.done) + '/' + std::to_string(progress.total) +
                     (progress.total_known ? "" : "+") + " checked, " + std::to_string(failed) +
                     " failed";
  if (progress.done > 0 && progress.total_known && progress.total > progress.done) {
    // Scales the elapsed time by the share still to do. For 10 s spent on 12 of 256, that is 10 ×
    // 244 / 12 ≈ 203.3 s, which is rounded up to 204 s and shown as "3:24".
    const auto left = elapsed * static_cast<double>(progress.total - progress.done) /
                      static_cast<double>(progress.done);
    text += ", about " + MinutesAndSeconds(std::chrono::ceil<std::chrono::seconds>(left)) + " left";
  }
  return text;
}

ProgressLine::ProgressLine(std::ostream& err, bool enabled, Clock clock)
    : err_(err), enabled_(enabled), clock_(std::move(clock)), started_(clock_()) {}

void ProgressLine::Show(const BatchProgress& progress, std::uint64_t failed) {
  if (!enabled_) return;
  const auto now = clock_();
  // A default-constructed drawn_at_ means nothing has been drawn yet, so the first call always
  // draws.
  if (drawn_at_ != std::chrono::steady_clock::time_point{} && now - drawn_at_ < kRedrawEvery)
    return;
  drawn_at_ = now;
  shown_ = true;
  // The line's own redraw is the only control it writes; its text passes the filter.
  err_ << "\r\x1b[K" << TerminalText(ProgressText(progress, failed, now - started_)) << std::flush;
}

void ProgressLine::Clear() {
  if (!enabled_ || !shown_) return;
  err_ << "\r\x1b[K" << std::flush;
  shown_ = false;
}

}  // namespace orvelta::cli
