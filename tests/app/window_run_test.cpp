// A whole run on the real window with fake tools: every tick, status text, field
// assignment and attempt-log item, in the order the user sees them.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "tests/app/window_harness.h"

namespace orvelta::testing {
namespace {

// The one target every run types; the expected board texts and fetched URLs below all carry it.
constexpr char kAddress[] = "198.51.100.7";
constexpr char kRouter[] = "203.0.113.1";
// The trace box text is built up cumulatively: this heading first, then one CRLF-ended line per
// answered hop, then the completion line. So each Text3 entry repeats everything before it.
const QString kHeading = QStringLiteral("Tracing Route to 198.51.100.7:\r\n\r\n");
// Hop lines are tab-separated: hop number, round-trip time, then the address that answered at that
// TTL.
const QString kRouterHop = QStringLiteral("Hop #\t1\t<10 ms\t203.0.113.1\r\n");
const QString kDestinationHop = QStringLiteral("Hop #\t2\t<10 ms\t198.51.100.7\r\n");
const QString kComplete = QStringLiteral("\r\nTrace Route Complete");

// The steps before the ping page arrives.
QStringList Opening(const QString& host_name) {
  // Order matters: IP Format is ticked and passed first, then the ping page is emptied and
  // Pingable reset. Only then do the resolved name (empty when the resolver has none) and
  // Resolvable's "Trying.." appear, before Check1.
  return {"Check3=ticked",      "Label7=Passed",   "Text5=",       "Label6=Trying..",
          "Text1=" + host_name, "Label5=Trying..", "Check1=ticked"};
}

// The ping page is shown before its verdict; the trace stage then begins with Check2, Check4 and
// Tracert's "Testing".
QStringList PingStage(const QString& page, const QString& verdict) {
  return {"Text5=" + page, "Label6=" + verdict, "Check2=ticked", "Check4=ticked", "Label9=Testing"};
}

// A router at TTL 1, then the destination at TTL 2.
QStringList TwoHopTrace(const QString& heading = kHeading) {
  // Each TTL first logs its attempt in List1 and then appends the hop that answered. With
  // kTwoHops: "1" then the router line, "2" then the destination line, then the completion line
  // and Tracert passes.
  return {"List1=clear",
          "Text3=" + heading,
          "List1=1",
          "Text3=" + heading + kRouterHop,
          "List1=2",
          "Text3=" + heading + kRouterHop + kDestinationHop,
          "Text3=" + heading + kRouterHop + kDestinationHop + kComplete,
          "Label9=Passed"};
}

// Whois shows "Testing." before the page arrives and the verdict after it.
QStringList WhoisStage(const QString& page, const QString& verdict) {
  return {"Check5=ticked", "Label11=Testing.", "Text4=" + page, "Label11=" + verdict};
}

// Both echoes are answered, first by the router and then by the target itself, so the trace ends
// at TTL 2.
const std::vector<ScriptedEcho> kTwoHops = {{true, kRouter}, {true, kAddress}};

}  // namespace

class CheckRunTest : public QObject {
  Q_OBJECT

 private slots:
  void AllChecksPass() {
    WindowHarness h(kTwoHops);
    h.resolver.names[kAddress] = "dest.test";
    QVERIFY(h.Run(kAddress));
    // Resolvable is decided last: it stays "Trying.." through every stage and only then reads
    // Passed, because the name was found.
    QCOMPARE(h.changes, Opening("dest.test") + PingStage("Pinging: Reply from target", "Passed") +
                            TwoHopTrace() +
                            WhoisStage("NetRange: 198.51.100.0 - 198.51.100.255", "Passed") +
                            QStringList("Label5=Passed"));
    // Exactly two fetches, ping before whois, each built from the typed address.
    QCOMPARE(h.fetcher.urls(),
             std::vector<std::string>(
                 {"http://ping.test/co/Ping.vbs.asp?addr=198.51.100.7&count=1&timeout=1000"
                  "&size=32&ttl=255&go.x=0&go.y=0",
                  "http://whois.test/whois/whois.php?InputQuery=198.51.100.7"
                  "&InputServer=--automatic--"}));
  }

  void AnUnnamedAddressStaysTryingUntilTheEnd() {
    WindowHarness h(kTwoHops);
    QVERIFY(h.Run(kAddress));
    // Without a name Text1 stays empty and only Resolvable fails; every other stage still passes.
    QCOMPARE(h.changes, Opening("") + PingStage("Pinging: Reply from target", "Passed") +
                            TwoHopTrace() +
                            WhoisStage("NetRange: 198.51.100.0 - 198.51.100.255", "Passed") +
                            QStringList("Label5=Failed"));
  }

  // Each row gives whether the fetch returned, the page it returned and the Pingable verdict
  // expected for it.
  void PingPageVerdicts_data() {
    QTest::addColumn<bool>("fetched");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("timed out") << true << "Request Timed out."
                               << "Failed";
    QTest::newRow("fetch failed") << false << "Fetch failed: connection refused"
                                  << "Failed";
    // Only pages carrying a failure text, or a fetch that did not return, give Failed.
    QTest::newRow("reply") << true << "Reply from 198.51.100.7"
                           << "Passed";
    // Returned by the service, empty: measured, and it holds no failure text.
    QTest::newRow("empty page") << true << ""
                                << "Passed";
  }

  void PingPageVerdicts() {
    QFETCH(bool, fetched);
    QFETCH(QString, page);
    QFETCH(QString, verdict);
    WindowHarness h(kTwoHops);
    h.resolver.names[kAddress] = "dest.test";
    h.fetcher.ping_page = {fetched, page.toStdString()};
    QVERIFY(h.Run(kAddress));
    // Pingable reads "Trying.." from the emptied page until the real one arrives.
    QCOMPARE(h.changes, Opening("dest.test") + PingStage(page, verdict) + TwoHopTrace() +
                            WhoisStage("NetRange: 198.51.100.0 - 198.51.100.255", "Passed") +
                            QStringList("Label5=Passed"));
  }

  // Three scripted silences at TTL 1: four attempts are logged under "1", no hop line is ever
  // added to the heading, and Tracert fails without reaching TTL 2.
  void TraceFailsAtTheFourthAttempt() {
    WindowHarness h({{false, ""}, {false, ""}, {false, ""}});
    h.resolver.names[kAddress] = "dest.test";
    QVERIFY(h.Run(kAddress));
    const QStringList trace = {"List1=clear", "Text3=" + kHeading, "List1=1",      "List1=1",
                               "List1=1",     "List1=1",           "Label9=Failed"};
    QCOMPARE(h.changes, Opening("dest.test") + PingStage("Pinging: Reply from target", "Passed") +
                            trace +
                            WhoisStage("NetRange: 198.51.100.0 - 198.51.100.255", "Passed") +
                            QStringList("Label5=Passed"));
  }

  void WhoisWithoutARecordFails() {
    WindowHarness h(kTwoHops);
    h.resolver.names[kAddress] = "dest.test";
    h.fetcher.whois_page = {true, "% No match for 198.51.100.7"};
    QVERIFY(h.Run(kAddress));
    QCOMPARE(h.changes, Opening("dest.test") + PingStage("Pinging: Reply from target", "Passed") +
                            TwoHopTrace() + WhoisStage("% No match for 198.51.100.7", "Failed") +
                            QStringList("Label5=Passed"));
  }

  void AnEditDuringARunWaitsForTheNextRun() {
    WindowHarness h(kTwoHops);
    h.resolver.names[kAddress] = "dest.test";
    // Typed while the run is between the ping and the trace stages: every stage still
    // checks the text that passed the format gate.
    connect(&h.window, &MainWindow::BoardChanged, &h.window, [&](const QString& control) {
      // Check2 is ticked as the trace stage opens, so the edit lands after the ping fetch and
      // before the trace.
      if (control == "Check2") h.Find<QLineEdit>("TxtIP")->setText("198.51.100.9");
    });
    QVERIFY(h.Run(kAddress));
    QCOMPARE(h.changes, Opening("dest.test") + PingStage("Pinging: Reply from target", "Passed") +
                            TwoHopTrace() +
                            WhoisStage("NetRange: 198.51.100.0 - 198.51.100.255", "Passed") +
                            QStringList("Label5=Passed"));
    // Both fetches still carry the address that passed the format gate, not the edited one, and so
    // does the final report.
    const std::vector<std::string> urls = h.fetcher.urls();
    QVERIFY(urls.at(0).find("addr=198.51.100.7&") != std::string::npos);
    QVERIFY(urls.at(1).find("InputQuery=198.51.100.7&") != std::string::npos);
    QCOMPARE(h.window.report()->address, std::string(kAddress));
  }

  void ASecondBeginDuringARunIsIgnored() {
    WindowHarness h(kTwoHops);
    h.resolver.names[kAddress] = "dest.test";
    int clicks = 0;
    connect(&h.window, &MainWindow::BoardChanged, &h.window, [&](const QString& control) {
      // The post-increment guard clicks only on the first Check1 change, so a second run, if it
      // began, would not click again.
      if (control == "Check1" && clicks++ == 0) {
        // The button is still enabled mid-run; the test checks that the click itself is ignored,
        // not that it was blocked.
        QVERIFY(h.Find<QPushButton>("Command1")->isEnabled());
        QTest::mouseClick(h.Find<QPushButton>("Command1"), Qt::LeftButton);
      }
    });
    QSignalSpy finished(h.runner, &CheckRunner::RunFinished);
    QVERIFY(h.Run(kAddress));
    // Leaves time for a second run to finish, if one had been started, before the finished count
    // is read.
    QTest::qWait(100);
    QCOMPARE(finished.size(), 1);  // one run, not two
    QCOMPARE(clicks, 1);
    QCOMPARE(h.changes, Opening("dest.test") + PingStage("Pinging: Reply from target", "Passed") +
                            TwoHopTrace() +
                            WhoisStage("NetRange: 198.51.100.0 - 198.51.100.255", "Passed") +
                            QStringList("Label5=Passed"));
    // Two URLs means one ping and one whois fetch: no second run's fetches.
    QCOMPARE(h.fetcher.urls().size(), 2u);
  }

  void TheRunWaitsForEachMessageToBeClosed() {
    WindowHarness h(kTwoHops);
    // The socket startup failure produces the two notices in the expected list below.
    h.sockets.startup_result = 10091;  // the socket library refuses to start
    h.window.show();
    // Each box is answered only after the board has stayed still behind it for a while.
    QTimer closer;
    QMessageBox* seen = nullptr;
    qsizetype changes_when_shown = 0;
    QElapsedTimer shown_for;
    connect(&closer, &QTimer::timeout, &h.window, [&] {
      auto* box = h.window.findChild<QMessageBox*>("Notice");
      if (!box || !box->isVisible()) return;
      if (box != seen) {
        seen = box;
        changes_when_shown = h.changes.size();
        shown_for.start();
        h.changes << "Notice=" + box->windowTitle() + "|" + box->text();
        return;
      }
      // The first 200 ms give the run a chance to move on; any board change in that time fails the
      // count check below.
      if (shown_for.elapsed() < 200) return;
      QCOMPARE(h.changes.size(), changes_when_shown + 1);
      box->button(QMessageBox::Ok)->click();
    });
    closer.start(20);
    QVERIFY(h.Run(kAddress));
    // The first notice comes after Pingable is reset and before the resolved name. The trace's
    // notice follows List1's clearing, with no heading and no attempt logged. Resolvable fails
    // because no name was set.
    const QStringList expected = {
        "Check3=ticked",
        "Label7=Passed",
        "Text5=",
        "Label6=Trying..",
        "Notice=Orvelta|Sockets failed to initialize.",
        "Text1=",
        "Label5=Trying..",
        "Check1=ticked",
        "Text5=Pinging: Reply from target",
        "Label6=Passed",
        "Check2=ticked",
        "Check4=ticked",
        "Label9=Testing",
        "List1=clear",
        "Notice=Halvex TraceRT Demo|Unable to initialize the Windows Sockets",
        "Label9=Failed",
        "Check5=ticked",
        "Label11=Testing.",
        "Text4=NetRange: 198.51.100.0 - 198.51.100.255",
        "Label11=Passed",
        "Label5=Failed"};
    QCOMPARE(h.changes, expected);
  }

  void ClosingTheWindowEndsTheRunAtItsNextStep() {
    // No echo is scripted, so without the close the trace would keep trying at TTL 1.
    WindowHarness h;  // every probe goes unanswered, so the trace would run for long
    h.window.show();
    connect(&h.window, &MainWindow::BoardChanged, &h.window, [&](const QString& control) {
      // Label9 first changes when Tracert reads "Testing", so the window closes just as the trace
      // stage opens.
      if (control == "Label9") h.window.close();
    });
    h.Find<QLineEdit>("TxtIP")->setText(kAddress);
    QTest::mouseClick(h.Find<QPushButton>("Command1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!h.window.isVisible(), 3000);
    // Stop must see the run end within 3 s, not wait out the unanswered trace.
    QVERIFY(h.runner->Stop(std::chrono::milliseconds(3000)));
    // The run ends before Whois: Check5 is never ticked.
    QVERIFY(!h.changes.contains("Check5=ticked"));
    // The trace either never began, or it ended before four attempts at TTL 1.
    QVERIFY(!h.changes.contains("List1=clear") || h.changes.count("List1=1") < 4);
  }
};

}  // namespace orvelta::testing

// Runs every private slot of CheckRunTest under Qt's test driver, with a QApplication for the
// windows.
QTEST_MAIN(orvelta::testing::CheckRunTest)
#include "window_run_test.moc"
