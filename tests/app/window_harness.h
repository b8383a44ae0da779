// The real window wired to a runner with fake tools, recording every board change.
#pragma once

#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

#include "app/check_runner.h"
#include "app/main_window.h"
#include "run/system_tools.h"
#include "tests/run/fake_tools.h"

namespace orvelta::testing {

// Members are initialised in declaration order, which puts resolver, sockets, icmp, fetcher and
// window before runner, so the references in CheckTools bind to fakes that already exist.
struct WindowHarness {
  explicit WindowHarness(std::vector<ScriptedEcho> script = {},
                         QUrl home = QUrl(QStringLiteral("https://orvelta.test/about")))
      : icmp(std::move(script)), window(std::move(home)) {
    // The runner is parented to the window, which deletes it; this struct only holds the pointer.
    runner = new CheckRunner(&window, CheckTools{.resolver = resolver,
                                                 .sockets = sockets,
                                                 .icmp = icmp,
                                                 .fetcher = fetcher,
                                                 .ping_service = kPingService,
                                                 .whois_service = kWhoisService,
                                                 .icmp_hint = kIcmpPermissionHint});
    // The window is the connection context, so the lambda is dropped with the window; each change
    // is stored as "control=value", for example "Check3=ticked".
    QObject::connect(
        &window, &MainWindow::BoardChanged, &window,
        [this](const QString& control, const QString& value) { changes << control + '=' + value; });
  }

  template <typename W = QWidget>
  W* Find(const char* name) {
    return window.findChild<W*>(QString::fromLatin1(name));
  }

  // Types the address, clicks "Begin" and waits for the run to end.
  bool Run(const QString& address) {
    Find<QLineEdit>("TxtIP")->setText(address);
    QSignalSpy finished(runner, &CheckRunner::RunFinished);
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    // False if RunFinished does not arrive within 5 s.
    return finished.wait(5000);
  }

  FakeResolver resolver;
  FakeSockets sockets;
  ScriptedProberSource icmp;
  FakeFetcher fetcher;
  MainWindow window;
  CheckRunner* runner = nullptr;
  QStringList changes;
};

}  // namespace orvelta::testing
