#include "app/check_runner.h"

#include <QMetaObject>
#include <QPointer>

namespace orvelta {
namespace {

// Posts a task to the window's thread; once the window is gone, the task is dropped.
RunController::PostToUi PostTo(MainWindow* window) {
  return [window = QPointer<MainWindow>(window)](std::function<void()> task) {
    if (window) QMetaObject::invokeMethod(window.data(), std::move(task), Qt::QueuedConnection);
  };
}

}  // namespace

CheckRunner::CheckRunner(MainWindow* window, CheckTools tools)
    : QObject(window), window_(window), runs_(*window, PostTo(window), std::move(tools)) {
  connect(window_, &MainWindow::BeginClicked, this, [this] {
    runs_.Begin(window_->AddressText().toStdString(), [this] { emit RunFinished(); });
  });
  connect(window_, &MainWindow::Closing, this, [this] { runs_.RequestStop(); });
}

}  // namespace orvelta
