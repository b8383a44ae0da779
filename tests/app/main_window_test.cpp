/*
 * Drives the real main window through a WindowHarness with fake tools, checking the idle start,
 * the fixed size, the keyboard paths, the notice boxes a run raises, the address format gate, the
 * result fields and the home-page link. Each test builds its own harness, so no widget state
 * carries over between tests. The harness's `changes` list records board changes in order, so a
 * test can assert both which controls changed and in what sequence. Tests that open the home page
 * route https URLs to a UrlRecorder through QDesktopServices and unset that handler at their end,
 * so no browser starts.
 */
#include "app/main_window.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "app/home_link.h"
#include "app/result_field.h"
#include "tests/app/window_harness.h"

namespace orvelta::testing {
namespace {

// Listed in the same order as kStatusLabels; the first pair, Check3 and Label7, is the one the
// format gate sets, as the run tests below show.
constexpr const char* kTicks[] = {"Check3", "Check1", "Check2", "Check4", "Check5"};
constexpr const char* kStatusLabels[] = {"Label7", "Label5", "Label6", "Label9", "Label11"};

// The box a run shows, once it is up; null after 3 s without one.
QMessageBox* WaitForNotice(QWidget& window) {
  // Stays null if no child named "Notice" ever appears; qWaitFor's own result is dropped because
  // callers check the returned pointer instead.
  QMessageBox* box = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        box = window.findChild<QMessageBox*>(QStringLiteral("Notice"));
        // Requiring visibility keeps the wait going while a box exists but is not yet shown.
        return box && box->isVisible();
      },
      3000);
  return box;
}

}  // namespace

// Records the URLs handed to the desktop instead of starting a browser.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // Kept in arrival order with duplicates, so two opens of the same page give two entries.
  QList<QUrl> opened;
 public slots:
  // setUrlHandler names this slot by the string "Open", so it must stay a slot under that name.
  void Open(const QUrl& url) { opened << url; }
};

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void FreshWindowIsIdleWithFocusInTheAddressField() {
    WindowHarness h;
    h.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    // "Idle.." with two dots is the exact start text of every status label.
    for (const char* name : kStatusLabels) QCOMPARE(h.Find<QLabel>(name)->text(), "Idle..");
    for (const char* name : kTicks) {
      QVERIFY(!h.Find<QCheckBox>(name)->isChecked());
      QVERIFY(!h.Find<QCheckBox>(name)->isEnabled());
    }
    QCOMPARE(h.Find<QLineEdit>("TxtIP")->text(), QString());
    QCOMPARE(QApplication::focusWidget(), h.Find("TxtIP"));
    QCOMPARE(h.window.windowTitle(), "Orvelta");
  }

  void WindowIsFixedInSizeAndCannotBeMaximised() {
    WindowHarness h;
    h.window.show();
    QCOMPARE(h.window.minimumSize(), h.window.maximumSize());
    QVERIFY(!(h.window.windowFlags() & Qt::WindowMaximizeButtonHint));
    const QSize before = h.window.size();
    // With the minimum and maximum sizes equal, maximising must leave the size as it was.
    h.window.showMaximized();
    QCOMPARE(h.window.size(), before);
  }

  void ResultFieldsLieOutsideTheClientAreaWithTheirStartTexts() {
    WindowHarness h;
    const QRect client = h.window.rect();
    // Text1 and List1 start empty, while Text2 to Text5 start holding their own names.
    const std::pair<const char*, QString> fields[] = {{"Text1", ""},      {"Text2", "Text2"},
                                                      {"Text3", "Text3"}, {"Text4", "Text4"},
                                                      {"Text5", "Text5"}, {"List1", ""}};
    for (const auto& [name, start] : fields) {
      QWidget* field = h.Find(name);
      QVERIFY2(field, name);
      QVERIFY2(!client.intersects(field->geometry()), name);
      QCOMPARE(field->focusPolicy(), Qt::NoFocus);
      if (auto* line = qobject_cast<QLineEdit*>(field)) QCOMPARE(line->text(), start);
      if (auto* box = qobject_cast<QPlainTextEdit*>(field)) QCOMPARE(box->toPlainText(), start);
    }
  }

  void TabGoesFromTheAddressToThePictureToTheButtonAndRound() {
    WindowHarness h;
    h.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    // Focus starts in TxtIP, so four Tabs pass TxtIP, Picture1, Command1, TxtIP, Picture1, which
    // shows that the cycle closes after three stops.
    const char* expected[] = {"Picture1", "Command1", "TxtIP", "Picture1"};
    for (const char* name : expected) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
    }
  }

  void EnterInTheAddressFieldStartsNothing() {
    WindowHarness h;
    h.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTest::keyClicks(h.Find("TxtIP"), "127.0.0.1");
    QTest::keyClick(h.Find("TxtIP"), Qt::Key_Return);
    QTest::keyClick(h.Find("TxtIP"), Qt::Key_Enter);
    // Gives any queued run a chance to start before the checks that none did.
    QTest::qWait(100);
    QVERIFY(!h.runner->running());
    QCOMPARE(h.changes, QStringList());
    QCOMPARE(h.Find<QLabel>("Label7")->text(), "Idle..");
  }

  void EnterOrSpaceOnTheFocusedButtonStartsARun_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
  }

  void EnterOrSpaceOnTheFocusedButtonStartsARun() {
    QFETCH(int, key);
    // A one-echo script, so the run has an answer to the check it starts.
    WindowHarness h({{true, "127.0.0.1"}});
    h.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    h.Find<QLineEdit>("TxtIP")->setText("127.0.0.1");
    h.Find("Command1")->setFocus();
    QSignalSpy finished(h.runner, &CheckRunner::RunFinished);
    QTest::keyClick(h.Find("Command1"), Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QVERIFY(finished.wait(5000));
    // Only the first two changes are pinned; the order of the later stages is left open.
    QCOMPARE(h.changes.mid(0, 2), QStringList({"Check3=ticked", "Label7=Passed"}));
  }

  void ThePictureBoxShowsItsFocusAndOpensTheHomePageByKey() {
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "Open");
    WindowHarness h;
    h.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QWidget* box = h.Find("Picture1");
    const QImage unfocused = box->grab().toImage();
    // TxtIP comes before Picture1 in the Tab order, so one Tab from the address field lands on the
    // picture box.
    QTest::keyClick(h.Find("TxtIP"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), box);
    const QImage focused = box->grab().toImage();
    // A black ring along every edge, which the sunken border alone does not draw.
    for (const QPoint edge :
         {QPoint(0, box->height() / 2), QPoint(box->width() - 1, box->height() / 2),
          QPoint(box->width() / 2, 0), QPoint(box->width() / 2, box->height() - 1)}) {
      QCOMPARE(QColor(focused.pixel(edge)), QColor(Qt::black));
    }
    QVERIFY(unfocused != focused);
    // Space and Return each open the page, which gives the two recorded URLs.
    QTest::keyClick(box, Qt::Key_Space);
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(recorder.opened,
             QList<QUrl>({QUrl("https://orvelta.test/about"), QUrl("https://orvelta.test/about")}));
    QVERIFY(!h.runner->running());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  }

  void TheIcmpMessageTellsHowToAllowIcmp() {
    WindowHarness h;
    // Makes the ICMP source refuse, which raises the notice instead of running the echo checks.
    h.icmp.refuse = true;
    h.window.show();
    h.Find<QLineEdit>("TxtIP")->setText("127.0.0.1");
    QTest::mouseClick(h.Find<QPushButton>("Command1"), Qt::LeftButton);
    QMessageBox* box = WaitForNotice(h.window);
    QVERIFY(box);
    QCOMPARE(box->text(), "Unable to Open an Icmp File Handle");
    QCOMPARE(box->windowTitle(), "Halvex TraceRT Demo");
    QVERIFY(box->informativeText().contains("net.ipv4.ping_group_range"));
    QVERIFY(box->informativeText().contains("setcap cap_net_raw+ep"));
    // The run only ends after OK is pressed, so the spy is made before the click.
    QSignalSpy finished(h.runner, &CheckRunner::RunFinished);
    box->button(QMessageBox::Ok)->click();
    QVERIFY(finished.wait(3000));
  }

  void EmptyAddressGetsTheMessageAndNothingElse() {
    WindowHarness h;
    h.window.show();
    QTest::mouseClick(h.Find<QPushButton>("Command1"), Qt::LeftButton);
    QMessageBox* box = WaitForNotice(h.window);
    QVERIFY(box);
    QCOMPARE(box->text(), "Enter an IP Address!");
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->windowTitle(), "Orvelta");
    QVERIFY(box->isModal());
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QSignalSpy finished(h.runner, &CheckRunner::RunFinished);
    box->button(QMessageBox::Ok)->click();
    QVERIFY(finished.wait(3000));
    // An empty address produces no board change at all, not even a tick.
    QCOMPARE(h.changes, QStringList());
    QVERIFY(!h.Find<QCheckBox>("Check3")->isChecked());
  }

  void FormatGateDecidesIpFormatAndKeepsTheFieldAsTyped_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("verdict");
    // The leading blank, the zero-led octet and the lone blank all fail; the field must still show
    // them untrimmed afterwards.
    QTest::newRow("one blank") << " "
                               << "Failed";
    QTest::newRow("leading zero") << "1.2.3.04"
                                  << "Failed";
    QTest::newRow("blank before") << " 127.0.0.1"
                                  << "Failed";
    QTest::newRow("valid") << "127.0.0.1"
                           << "Passed";
  }

  void FormatGateDecidesIpFormatAndKeepsTheFieldAsTyped() {
    QFETCH(QString, typed);
    QFETCH(QString, verdict);
    WindowHarness h({{true, "127.0.0.1"}});
    QVERIFY(h.Run(typed));
    QVERIFY(h.Find<QCheckBox>("Check3")->isChecked());
    QCOMPARE(h.Find<QLabel>("Label7")->text(), verdict);
    QCOMPARE(h.changes.mid(0, 2), QStringList({"Check3=ticked", "Label7=" + verdict}));
    QCOMPARE(h.Find<QLineEdit>("TxtIP")->text(), typed);
    // A failed format ends the run after the first two changes, so the next status label, Label5,
    // stays idle.
    if (verdict == "Failed") {
      QCOMPARE(h.changes.size(), 2);
      QCOMPARE(h.Find<QLabel>("Label5")->text(), "Idle..");
    }
  }

  void ResultFieldsKeepTheirTextsExactlyAndWhole() {
    WindowHarness h;
    RunSnapshot snapshot;
    snapshot.trace_log = "Tracing Route to 1.2.3.4:\r\n\r\nTrace Route Complete";
    // A large page is kept whole, and showing it decides nothing: the run does that.
    const std::string filler(800 * 1024, 'x');
    snapshot.ping_page = filler + "\r\nRequest Timed out.";
    snapshot.whois_page = filler + "\nNo match for 1.2.3.4";
    h.window.Render(std::make_shared<const RunSnapshot>(snapshot));
    QCOMPARE(h.window.TraceLog(), "Tracing Route to 1.2.3.4:\r\n\r\nTrace Route Complete");
    // "\r\nRequest Timed out." adds 2 + 18 = 20 characters to the filler, none of which is
    // dropped.
    QCOMPARE(h.Find<ResultTextBox>("Text5")->Text().size(), qsizetype(filler.size()) + 20);
    QCOMPARE(h.Find<ResultLine>("Text4")->Text().size(), qsizetype(filler.size()) + 21);
    // Rendering the pages alone sets no verdict, so both status labels keep their start text.
    QCOMPARE(h.Find<QLabel>("Label6")->text(), "Idle..");
    QCOMPARE(h.Find<QLabel>("Label11")->text(), "Idle..");
  }

  void EachClickOnThePictureOpensTheHomePageThroughOneLink() {
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "Open");
    WindowHarness h;
    h.window.show();
    // No HomeLink exists until the first click creates one; the second click reuses it, which
    // leaves a single child.
    QVERIFY(!h.window.home_link());
    QTest::mouseClick(h.Find("Image1"), Qt::LeftButton);
    HomeLink* first = h.window.home_link();
    QVERIFY(first);
    QTest::mouseClick(h.Find("Image1"), Qt::LeftButton);
    QCOMPARE(h.window.home_link(), first);
    QCOMPARE(h.window.findChildren<HomeLink*>().size(), 1);
    QCOMPARE(recorder.opened,
             QList<QUrl>({QUrl("https://orvelta.test/about"), QUrl("https://orvelta.test/about")}));
    // Opening the home page is no board change.
    QCOMPARE(h.changes, QStringList());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  }

  void AHomePageThatCannotOpenIsReported() {
    // The home URL uses a scheme no test handler is set for; the notice must name it, and the
    // window stays open once it is dismissed.
    WindowHarness h({}, QUrl(QStringLiteral("orvelta-nowhere:home")));
    h.window.show();
    QTest::mouseClick(h.Find("Image1"), Qt::LeftButton);
    QMessageBox* box = WaitForNotice(h.window);
    QVERIFY(box);
    QVERIFY(box->text().contains("orvelta-nowhere:home"));
    box->button(QMessageBox::Ok)->click();
    QVERIFY(h.window.isVisible());
  }

  void RendersTheWindowForReview() {
    WindowHarness h({{true, "127.0.0.1"}});
    h.resolver.names["127.0.0.1"] = "localhost";
    h.window.show();
    QVERIFY(h.Run("127.0.0.1"));
    const QString path = QStringLiteral(ORVELTA_TEST_OUTPUT_DIR "/orvelta-window.png");
    QVERIFY(h.window.grab().save(path));
  }
};

}  // namespace orvelta::testing

QTEST_MAIN(orvelta::testing::MainWindowTest)
#include "main_window_test.moc"
