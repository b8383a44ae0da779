// Orvelta: checks one IPv4 address five ways and shows a verdict for each.
#include <QApplication>
#include <QDirIterator>
#include <QIcon>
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
// and the task bar each get a sharp one.
QIcon AppIcon() {
  QIcon icon;
  QDirIterator sizes(QStringLiteral(":/orvelta/icon"), {QStringLiteral("*.png")}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (sizes.hasNext()) icon.addFile(sizes.next());
  return icon;
}

// The window runs one check at a time, whose trace holds one socket of its family; the
// second is for a check started while the last one's trace is still closing.
constexpr int kKeptIcmpSockets = 2;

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
  QApplication::setWindowIcon(AppIcon());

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
