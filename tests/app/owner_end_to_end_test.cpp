// Who holds the address, end to end over loopback: the real orvelta-lookupd with a fake
// whois root answering in each registry's style, asked by the real window (through its
// HTTP fetcher) and by the real orvelta-check. The window's tooltip, the report JSON it
// saves and orvelta-check --json carry the same owner, the one the reader finds in the
// page. Only DNS Whois runs; the other checks are skipped, so nothing leaves loopback.
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "app/check_runner.h"
#include "app/main_window.h"
#include "lookupd/testing/fake_whois_root.h"
#include "registry/whois_owner.h"
#include "tests/lookupd/service_process.h"
#include "tests/run/fake_tools.h"
#include "web/curl_page_fetcher.h"
#include "whois_pages.h"

namespace orvelta::testing {
namespace {

using nlohmann::json;

std::string PageNamed(const QString& name) {
  for (const auto& page : kWhoisPages) {
    if (QString::fromUtf8(page.name.data(), static_cast<qsizetype>(page.name.size())) == name) {
      return std::string(page.bytes);
    }
  }
  return {};
}

// The skipped stages' rows, by their order on the board.
std::bitset<kRowCount> AllButWhois() {
  std::bitset<kRowCount> skip;
  for (Row row : {Row::kResolvable, Row::kPingable, Row::kTracert}) {
    skip.set(static_cast<std::size_t>(row));
  }
  return skip;
}

}  // namespace

class OwnerEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void TheWindowTheReportAndTheCliShowTheSameOwner_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("address");
    QTest::newRow("RPSL") << "rpsl_full"
                          << "203.0.113.7";
    QTest::newRow("RPSL, several blocks") << "rpsl_nested"
                                          << "203.0.113.70";
    QTest::newRow("RPSL, Latin-1") << "rpsl_latin1"
                                   << "198.51.100.20";
    QTest::newRow("American") << "american_nested"
                              << "203.0.113.1";
    QTest::newRow("Latin-American") << "latin_american"
                                    << "198.51.100.200";
    QTest::newRow("the root's own answer") << "root_answer"
                                           << "203.0.113.7";
  }

  void TheWindowTheReportAndTheCliShowTheSameOwner() {
    QFETCH(QString, page);
    QFETCH(QString, address);
    const std::string page_bytes = PageNamed(page);
    QVERIFY(!page_bytes.empty());
    const std::string expected = OwnerLine(ReadWhoisOwner(page_bytes, address.toStdString()));
    QVERIFY(!expected.empty());

    FakeWhoisRoot root(page_bytes);
    ServiceProcess service({"--listen", "127.0.0.1:0", "--whois-root", root.Entry()});
    auto port = service.WaitFor("listening on 127.0.0.1:");
    QVERIFY2(port, service.text().c_str());
    const std::string whois_service = "http://127.0.0.1:" + *port;

    // The window.
    FakeResolver resolver;
    FakeSockets sockets;
    ScriptedProberSource icmp;
    CurlPageFetcher fetcher;
    MainWindow window(QUrl("https://orvelta.test/"));
    auto* runner = new CheckRunner(&window, CheckTools{resolver, sockets, icmp, fetcher,
                                                       kPingService, whois_service, AllButWhois()});
    window.findChild<QLineEdit*>("TxtIP")->setText(address);
    QSignalSpy finished(runner, &CheckRunner::RunFinished);
    QTest::mouseClick(window.findChild<QPushButton*>("Command1"), Qt::LeftButton);
    QVERIFY(finished.wait(20'000));
    QCOMPARE(window.findChild<QLabel*>("Label11")->toolTip(),
             QString::fromStdString("Passed: " + expected));

    // The report the window saves.
    QTemporaryDir folder;
    const QString saved = folder.filePath("report.json");
    window.SetReportPathChooser([&](QWidget*, PathChosen chosen) { chosen(saved); });
    window.SaveReport();
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const json window_report = json::parse(file.readAll().toStdString());
    const json& owner = window_report["evidence"]["dns_whois"]["owner"];
    QCOMPARE(QString::fromStdString(owner["summary"].get<std::string>()),
             QString::fromStdString(expected));

    // orvelta-check.
    QProcess check;
    check.start(ORVELTA_CHECK_PATH, {"--json", "--skip", "resolve,ping,trace", "--whois-service",
                                     QString::fromStdString(whois_service), address});
    QVERIFY(check.waitForFinished(20'000));
    const json cli_report = json::parse(check.readAllStandardOutput().toStdString());
    QVERIFY(cli_report["evidence"]["dns_whois"]["owner"] == owner);
    QVERIFY(cli_report["rows"][4]["reason"] == window_report["rows"][4]["reason"]);
    // Asked twice, the service asked its root once: the second answer was kept.
    QCOMPARE(root.answered(), 1L);
  }
};

}  // namespace orvelta::testing

QTEST_MAIN(orvelta::testing::OwnerEndToEndTest)
#include "owner_end_to_end_test.moc"
