/*
 * Connects a window's Begin click and its closing to the window's runs, whose tasks are posted to
 * the window's UI thread; each click starts a run on the current address text.
 */
#include "win/check_runner.h"

namespace orvelta::win {

CheckRunner::CheckRunner(MainWindow& window, CheckTools tools, std::function<void()> on_finished)
    : window_(window),
      on_finished_(std::move(on_finished)),
      runs_(
          window,
          [&window](std::function<void()> task) {
            window.Post([task = std::move(task)](MainWindow&) { task(); });
          },
          std::move(tools)) {
  window_.OnBegin([this] {
    runs_.Begin(window_.AddressText(), [this] {
      if (on_finished_) on_finished_();
    });
  });
  window_.OnClosing([this] { runs_.RequestStop(); });
}

CheckRunner::~CheckRunner() {
  // Clearing both handlers keeps the window from later calling lambdas that capture this destroyed
  // runner.
  window_.OnBegin({});
  window_.OnClosing({});
}

}  // namespace orvelta::win
