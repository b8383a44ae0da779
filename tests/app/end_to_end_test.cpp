// The real app end to end, inside a routed network of namespaces (tests/netns/
// topology.sh): the system resolver asks the network's dnsmasq, the trace sends real
// ICMP, and the two services are orvelta-lookupd where the build's service URLs point
// (ORVELTA_PING_SERVICE, 127.0.0.1:8780 by default), with a fake whois root on loopback
// behind it.
//
// As root the program builds the network, runs itself in the client namespace and
// removes the network afterwards; without root every case skips.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpSocket>
#include <QUrl>
#include <QtTest>

#include "app/check_runner.h"
#include "app/main_window.h"
#include "probes/linux_echo_prober.h"
#include "probes/sockets.h"
#include "probes/system_resolver.h"
#include "tests/lookupd/fake_whois_server.h"
#include "tests/netns/netns_fixture.h"
#include "web/curl_page_fetcher.h"

namespace orvelta::testing {
namespace {

constexpr char kBlackHole[] = "203.0.113.13";  // nothing answers from hop 2 on
constexpr int kRunTimeoutMs = 90'000;          // a black-hole trace ends at its bound, ~40 s
constexpr int kShutdownLimitMs = 3000;

// Where the app built here asks for its services: the host and port of its ping URL.
QUrl ServiceUrl() { return QUrl(QStringLiteral(ORVELTA_PING_SERVICE)); }

bool WaitForListener(const QString& host, quint16 port, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout_ms) {
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (socket.waitForConnected(200)) return true;
    QTest::qWait(50);
  }
  return false;
}

// Runs `program` with `arguments` to its end; its standard output, trimmed.
QString Output(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(10'000);
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const std::string skip = TopologySkipReason();
    if (!skip.empty()) QSKIP(skip.c_str());
    whois_ = std::make_unique<FakeWhoisServer>(
        "inetnum:        203.0.113.0 - 203.0.113.255\nnetname:        ORVELTA-TEST\n");
    const QUrl service = ServiceUrl();
    const QUrl whois_service(QStringLiteral(ORVELTA_WHOIS_SERVICE));
    if (service.host() != whois_service.host() || service.port(80) != whois_service.port(80)) {
      QSKIP("the build's ping and whois service URLs differ; one service cannot serve both");
    }
    const quint16 port = static_cast<quint16>(service.port(80));
    lookupd_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lookupd_.start(
        ORVELTA_LOOKUPD_PATH,
        {"--listen", QStringLiteral("%1:%2").arg(service.host()).arg(port), "--whois-root",
         QString::fromStdString(whois_->Entry("whois.test")), "--rate-limit", "0"});
    QVERIFY(lookupd_.waitForStarted());
    QVERIFY2(WaitForListener(service.host(), port, 5000), "the lookup service did not start");
  }

  void cleanupTestCase() {
    if (lookupd_.state() != QProcess::NotRunning) {
      lookupd_.terminate();
      if (!lookupd_.waitForFinished(3000)) lookupd_.kill();
    }
  }

  void AllFiveRowsEndAsExpected_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("verdicts");  // Resolvable, Pingable, Tracert, DNS Whois
    QTest::newRow("loopback") << "127.0.0.1" << QStringList{"Passed", "Passed", "Passed", "Passed"};
    QTest::newRow("reachable, three hops")
        << "203.0.113.2" << QStringList{"Passed", "Passed", "Passed", "Passed"};
    QTest::newRow("silent from hop 2 on")
        << kBlackHole << QStringList{"Failed", "Failed", "Failed", "Passed"};
  }

  void AllFiveRowsEndAsExpected() {
    QFETCH(QString, address);
    QFETCH(QStringList, verdicts);
    SystemResolver resolver;
    LinuxEchoProberSource icmp;
    CurlPageFetcher fetcher;
    MainWindow window(QUrl("https://orvelta.test/"));
    auto* runner =
        new CheckRunner(&window, CheckTools{resolver, SystemSockets(), icmp, fetcher,
                                            ORVELTA_PING_SERVICE, ORVELTA_WHOIS_SERVICE});
    window.show();
    window.findChild<QLineEdit*>("TxtIP")->setText(address);
    QSignalSpy finished(runner, &CheckRunner::RunFinished);
    QTest::mouseClick(window.findChild<QPushButton*>("Command1"), Qt::LeftButton);
    QVERIFY(finished.wait(kRunTimeoutMs));

    const QStringList actual = {
        window.findChild<QLabel*>("Label7")->text(), window.findChild<QLabel*>("Label5")->text(),
        window.findChild<QLabel*>("Label6")->text(), window.findChild<QLabel*>("Label9")->text(),
        window.findChild<QLabel*>("Label11")->text()};
    QCOMPARE(actual, QStringList{"Passed"} + verdicts);
    for (const char* tick : {"Check3", "Check1", "Check2", "Check4", "Check5"}) {
      QVERIFY2(window.findChild<QCheckBox*>(tick)->isChecked(), tick);
    }
  }

  // The real program under its own X server: a run is started from the keyboard and
  // the window is closed in the middle of the trace, as a user would close it.
  void ClosingTheRealAppDuringARunEndsItPromptly() {
    const QString display =
        QStringLiteral(":%1").arg(50 + QCoreApplication::applicationPid() % 200);
    QProcess xserver;
    xserver.start("Xvfb", {display, "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    QVERIFY(xserver.waitForStarted());
    auto stop_xserver = qScopeGuard([&] {
      xserver.terminate();
      xserver.waitForFinished(3000);
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.remove("QT_QPA_PLATFORM");
    qputenv("DISPLAY", display.toLatin1());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists("/tmp/.X11-unix/X" + display.mid(1)), 5000);

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(ORVELTA_APP_PATH, {});
    QVERIFY(app.waitForStarted());
    auto stop_app = qScopeGuard([&] {
      if (app.state() != QProcess::NotRunning) app.kill();
      app.waitForFinished(3000);
    });
    const QString window =
        Output("xdotool", {"search", "--sync", "--name", "^Orvelta$"}).section('\n', 0, 0);
    QVERIFY2(!window.isEmpty(), "the app's window did not appear");
    Output("xdotool", {"windowfocus", "--sync", window});
    Output("xdotool", {"type", "--delay", "20", kBlackHole});
    Output("xdotool", {"key", "Tab", "Tab", "space"});  // to "Begin", and press it
    // The lookup and the ping (1 s) come first; by now the trace is probing hop 2.
    QTest::qWait(4000);
    QVERIFY2(app.state() == QProcess::Running, "the app ended before it was closed");

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(QProcess::execute(ORVELTA_CLOSE_WINDOW_PATH, {"Orvelta"}), 0);
    QVERIFY2(app.waitForFinished(kShutdownLimitMs + 2000), "the app did not end");
    const qint64 took_ms = clock.elapsed();
    qInfo("the app ended %lld ms after its window was closed", took_ms);
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY(took_ms < kShutdownLimitMs);
  }

 private:
  std::unique_ptr<FakeWhoisServer> whois_;
  QProcess lookupd_;
};

}  // namespace orvelta::testing

int main(int argc, char* argv[]) {
  orvelta::testing::EnterTopologyOrContinue(argc, argv);
  QApplication app(argc, argv);
  orvelta::testing::EndToEndTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "end_to_end_test.moc"
