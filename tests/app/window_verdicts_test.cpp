// The shared table of runs (tests/run/verdict_cases.h) through the real window: its five
// status labels must read what every other board reads for the same answers.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "tests/app/window_harness.h"
#include "tests/run/verdict_cases.h"

namespace orvelta::testing {

class WindowVerdictsTest : public QObject {
  Q_OBJECT

 private slots:
  void EachCaseShowsItsFiveStatuses() {
    // IP Format, Resolvable, Pingable, Tracert, DNS Whois.
    const char* const labels[kRowCount] = {"Label7", "Label5", "Label6", "Label9", "Label11"};
    for (const VerdictCase& c : VerdictCases()) {
      if (c.skip.any()) continue;  // the window never leaves a stage out
      WindowHarness h(c.echoes);
      if (c.has_name) h.resolver.names[kCaseAddress] = "dest.test";
      h.icmp.refuse = c.icmp_refused;
      h.fetcher.ping_page = c.ping_page;
      h.fetcher.whois_page = c.whois_page;
      h.window.show();
      int notices = 0;
      QTimer closer;
      connect(&closer, &QTimer::timeout, &h.window, [&] {
        auto* box = h.window.findChild<QMessageBox*>("Notice");
        if (box == nullptr || !box->isVisible()) return;
        ++notices;
        box->button(QMessageBox::Ok)->click();
      });
      closer.start(10);
      QVERIFY2(h.Run(QString::fromStdString(c.address_text)), c.name);
      for (int i = 0; i < kRowCount; ++i) {
        const QString shown = h.Find<QLabel>(labels[i])->text();
        QVERIFY2(shown == QString::fromLatin1(c.statuses[i]),
                 qPrintable(QString("%1, row %2: %3").arg(c.name).arg(i).arg(shown)));
      }
      QVERIFY2(notices == c.notices, c.name);
    }
  }
};

}  // namespace orvelta::testing

QTEST_MAIN(orvelta::testing::WindowVerdictsTest)
#include "window_verdicts_test.moc"
