// Orvelta: checks one IPv4 address five ways and shows a verdict for each.
#include <QApplication>
#include <QDirIterator>
#include <QEvent>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/check_runner.h"
#include "app/display_check.h"
#include "app/home_link.h"
#include "app/main_window.h"
#include "run/raw_socket_privilege.h"
#include "run/run_controller.h"
#include "run/system_tools.h"

namespace {

// The app's own icon, rendered at every size it ships in, so that the window manager
// and the task bar each get a sharp one. Read as PNG by name: QIcon::addFile would ask
// every image-format plugin whether it reads the file, loading each of them.
QIcon AppIcon() {
  QIcon icon;
  QDirIterator sizes(QStringLiteral(":/orvelta/icon"), {QStringLiteral("*.png")}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (sizes.hasNext()) icon.addPixmap(QPixmap(sizes.next(), "PNG"));
  return icon;
}

// The window runs one check at a time, whose trace holds one socket of its family; the
// second is for a check started while the last one's trace is still closing.
constexpr int kKeptIcmpSockets = 2;

// Sets the app's icon once the watched window has painted its first frame.
class IconAfterFirstPaint final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      QTimer::singleShot(0, this, [] { QApplication::setWindowIcon(AppIcon()); });
    }
    return false;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  if (!orvelta::HasDisplay(orvelta::CurrentDisplayEnvironment())) {
    std::fprintf(stderr, "%s\n", orvelta::kNoDisplayMessage);
    return EXIT_FAILURE;
  }
  QApplication app(argc, argv);
  // The name is also the window's X11 class, which the menu entry's StartupWMClass
  // names; the desktop file name is what Wayland matches the window to its entry by.
  QApplication::setApplicationName(QStringLiteral("Orvelta"));
  QApplication::setApplicationVersion(QStringLiteral(ORVELTA_VERSION));
  QApplication::setDesktopFileName(QStringLiteral(ORVELTA_APP_ID));

  const std::unique_ptr<orvelta::SystemTools> tools = orvelta::MakeSystemTools();
  // Given cap_net_raw, the window keeps a socket per family for its one check at a time
  // and gives the capability up before any page is read.
  if (orvelta::HoldsRawSocketPrivilege()) {
    tools->KeepIcmpSockets(kKeptIcmpSockets);
    if (const std::string failed = orvelta::DropRawSocketPrivilege(); !failed.empty()) {
      std::fprintf(stderr, "Orvelta: cannot give up cap_net_raw (%s)\n", failed.c_str());
      return EXIT_FAILURE;
    }
  }
  orvelta::MainWindow window(orvelta::DefaultHomeUrl());
  auto* runner =
      new orvelta::CheckRunner(&window, tools->Tools(ORVELTA_PING_SERVICE, ORVELTA_WHOIS_SERVICE));
  // Decoding the icon's seven sizes and handing them to the X server cost the first frame
  // milliseconds; the window manager takes an icon set after the window maps.
  window.installEventFilter(new IconAfterFirstPaint(&window));
  window.show();
  const int status = QApplication::exec();
  if (!runner->Stop(orvelta::kShutdownGrace)) {
    // Only the resolver can hold a run this long, and it can't be interrupted: leave
    // without waiting for it rather than keep a closed window's process alive.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
