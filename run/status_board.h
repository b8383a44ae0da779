// The rows a run checks, and the one thing a run waits on its front end for: a notice
// the user must close before the run goes on.
//
// Everything else a run produces reaches its front ends through its observers (a window's
// run model, a report recorder), in the order the run makes it; a board decides nothing.
#pragma once

#include <functional>
#include <utility>

#include "probes/probe_sink.h"
#include "status/status_words.h"

namespace orvelta {

enum class Row { kIpFormat, kResolvable, kPingable, kTracert, kDnsWhois };
inline constexpr int kRowCount = 5;

class StatusBoard {
 public:
  virtual ~StatusBoard() = default;

  // Shows the box and returns once the user has closed it.
  virtual void ShowNotice(const Notice& notice) = 0;
};

// A board whose notices go to a function, which returns once the notice has been shown
// (or at once, for a front end that only counts or prints them).
class NoticeFunctionBoard final : public StatusBoard {
 public:
  explicit NoticeFunctionBoard(std::function<void(const Notice&)> show = {})
      : show_(std::move(show)) {}
  void ShowNotice(const Notice& notice) override {
    if (show_) show_(notice);
  }

 private:
  std::function<void(const Notice&)> show_;
};

}  // namespace orvelta
