// The report side of the window: the details window live during a run, the ways to
// open it, Copy report and Save report, and what the status labels tell a tooltip and a
// screen reader.
#include "app/details_window.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/layout_widgets.h"
#include "app/report_export.h"
#include "layout/window_layout.h"
#include "report/report_rendering.h"
#include "tests/app/window_harness.h"

namespace orvelta::testing {
namespace {

constexpr char kAddress[] = "198.51.100.7";
constexpr char kRouter[] = "203.0.113.1";
constexpr const char* kStatusLabels[] = {"Label7", "Label5", "Label6", "Label9", "Label11"};

// A path whose second hop is silent: each probe at TTL 2 blocks until the test opens the
// gate (as a real one blocks for the echo time-out), then goes unanswered.
class GatedProberSource final : public EchoProberSource {
 public:
  std::unique_ptr<EchoProber> OpenProber() override { return std::make_unique<Prober>(this); }

  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  class Prober final : public EchoProber {
   public:
    explicit Prober(GatedProberSource* source) : source_(source) {}
    int SendEcho(std::uint32_t, std::span<const std::uint8_t>, const EchoOptions& options,
                 EchoReply& reply, std::chrono::milliseconds) override {
      if (options.ttl == 2) {
        std::unique_lock lock(source_->mutex_);
        // Bounded, so that a failing test cannot hang.
        source_->opened_.wait_for(lock, std::chrono::seconds(20), [&] { return source_->open_; });
        return 0;
      }
      inet_pton(AF_INET, options.ttl == 1 ? kRouter : kAddress, &reply.address);
      reply.round_trip_ms = 4;
      return 1;
    }

   private:
    GatedProberSource* source_;
  };

  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct GatedWindow {
  GatedWindow() : window(QUrl(QStringLiteral("https://orvelta.test/about"))) {
    runner = new CheckRunner(
        &window, CheckTools{resolver, sockets, icmp, fetcher, kPingService, kWhoisService});
  }
  ~GatedWindow() { icmp.Open(); }

  FakeResolver resolver;
  FakeSockets sockets;
  GatedProberSource icmp;
  FakeFetcher fetcher;
  MainWindow window;
  CheckRunner* runner = nullptr;
};

QPlainTextEdit* DetailsText(MainWindow& window) {
  return window.details_window()
             ? window.details_window()->findChild<QPlainTextEdit*>("DetailsText")
             : nullptr;
}

QColor TextColour(QWidget* label) { return label->palette().color(QPalette::WindowText); }

// Opens the window's right-click menu where a right click at `at` would.
QMenu* OpenContextMenu(MainWindow& window, QPoint at) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, window.mapToGlobal(at));
  QApplication::sendEvent(&window, &event);
  QMenu* menu = window.findChild<QMenu*>("ReportMenu");
  return menu && menu->isVisible() ? menu : nullptr;
}

// A whole run whose reverse lookup finds no name, so Resolvable fails with a reason.
void RunUnnamed(WindowHarness& h) {
  h.window.show();
  QVERIFY(QTest::qWaitForWindowActive(&h.window));
  QVERIFY(h.Run(kAddress));
  // The last snapshot is posted after the run's end.
  QTRY_VERIFY(h.window.report() && h.window.report()->finished);
}

// Adds up the region of every paint `widget` gets while it lives.
class PaintRecorder : public QObject {
 public:
  PaintRecorder(QWidget* widget, QRegion& painted) : painted_(painted) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted_ += static_cast<QPaintEvent*>(event)->region();
    return false;
  }

 private:
  QRegion& painted_;
};

const std::vector<ScriptedEcho> kTwoHops = {{true, kRouter}, {true, kAddress}};

}  // namespace

class DetailsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void DetailsFollowARunThroughASilentHop() {
    GatedWindow g;
    g.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&g.window));
    g.window.OpenDetails();
    DetailsWindow* details = g.window.details_window();
    QVERIFY(details && details->isVisible());
    QVERIFY(!details->isModal());
    QCOMPARE(details->objectName(), "DetailsWindow");
    g.window.findChild<QLineEdit*>("TxtIP")->setText(kAddress);
    QSignalSpy finished(g.runner, &CheckRunner::RunFinished);
    QTest::mouseClick(g.window.findChild<QPushButton*>("Command1"), Qt::LeftButton);

    // Blocked at the silent hop: the router's hop is shown, and the waiting line says on
    // what, with a time that grows. The text is rendered off the UI thread, so it may come
    // a moment after the waiting line.
    QTRY_VERIFY(details->WaitingText().contains("TTL 2"));
    QTRY_VERIFY(details->ShownText().contains(kRouter));
    QVERIFY(!details->ShownText().contains(TraceEndName(TraceEnd::kDestinationReached)));
    const QString first = details->WaitingText();
    QTRY_VERIFY(details->WaitingText() != first && details->WaitingText().contains("TTL 2"));
    QVERIFY(finished.isEmpty());

    g.icmp.Open();
    QVERIFY(finished.wait(5000));
    QTRY_VERIFY(details->ShownText().contains(TraceEndName(TraceEnd::kDestinationReached)));
    QTRY_VERIFY(details->WaitingText().startsWith("Finished at"));
    // The text is the final report's, up to its raw fields (it is rendered away from the
    // UI thread, so it may come a moment after the waiting line).
    const QString whole = QString::fromStdString(RenderReportText(*g.window.report()));
    QTRY_VERIFY(whole.startsWith(details->ShownText()) &&
                whole.mid(details->ShownText().size()).startsWith("Raw fields\n"));
    // One per main window, however often it is opened.
    g.window.OpenDetails();
    QCOMPARE(g.window.findChildren<DetailsWindow*>().size(), 1);
  }

  void EachWayOpensTheDetails_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("F2") << "F2";
    QTest::newRow("Ctrl+D") << "Ctrl+D";
    QTest::newRow("Ctrl+D in the address field") << "Ctrl+D field";
    QTest::newRow("menu") << "menu";
  }

  void EachWayOpensTheDetails() {
    QFETCH(QString, way);
    WindowHarness h;
    h.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    if (way == "F2") {
      QTest::keyClick(h.Find("Frame1"), Qt::Key_F2);
    } else if (way == "Ctrl+D") {
      QTest::keyClick(h.Find("Command1"), Qt::Key_D, Qt::ControlModifier);
    } else if (way == "Ctrl+D field") {
      QTest::keyClick(h.Find("TxtIP"), Qt::Key_D, Qt::ControlModifier);
    } else {
      QMenu* menu = OpenContextMenu(h.window, h.Find("Frame1")->geometry().center());
      QVERIFY(menu);
      QAction* details = menu->actions().at(0);
      QCOMPARE(details->text(), "Details…");
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(details).center());
    }
    QTRY_VERIFY(h.window.details_window() && h.window.details_window()->isVisible());
  }

  void TheMenuHoldsTheThreeActionsWithTheirShortcuts() {
    WindowHarness h;
    h.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QMenu* menu = OpenContextMenu(h.window, QPoint(10, 60));
    QVERIFY(menu);
    QStringList seen;
    for (QAction* action : menu->actions()) {
      seen << action->text() + " " + action->shortcut().toString();
    }
    QCOMPARE(seen, QStringList({"Details… F2", "Copy report Ctrl+Shift+C", "Save report… Ctrl+S"}));
    QCOMPARE(menu->actions().at(0)->shortcuts().value(1), QKeySequence("Ctrl+D"));
    // Nothing to copy or save before a run.
    QVERIFY(!menu->actions().at(1)->isEnabled());
    QVERIFY(!menu->actions().at(2)->isEnabled());
    menu->close();
  }

  void AClickOnAStatusOpensTheDetailsAtItsRow_data() {
    QTest::addColumn<int>("row");
    for (int row = 0; row < kRowCount; ++row) QTest::newRow(kStatusLabels[row]) << row;
  }

  void AClickOnAStatusOpensTheDetailsAtItsRow() {
    QFETCH(int, row);
    WindowHarness h(kTwoHops);
    RunUnnamed(h);
    QTest::mouseClick(h.Find(kStatusLabels[row]), Qt::LeftButton);
    QTRY_VERIFY(h.window.details_window() && h.window.details_window()->isVisible());
    QPlainTextEdit* text = DetailsText(h.window);
    QTRY_VERIFY(text->textCursor().hasSelection());
    QVERIFY2(text->textCursor().selectedText().trimmed().startsWith(RowName(static_cast<Row>(row))),
             qPrintable(text->textCursor().selectedText()));
    // The selected line is in view.
    QVERIFY(text->viewport()->rect().contains(text->cursorRect()));
  }

  void CopyReportPutsTextAndJsonOnTheClipboard_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("shortcut") << "shortcut";
    QTest::newRow("menu") << "menu";
    QTest::newRow("details button") << "button";
  }

  void CopyReportPutsTextAndJsonOnTheClipboard() {
    QFETCH(QString, way);
    WindowHarness h(kTwoHops);
    RunUnnamed(h);
    QApplication::clipboard()->clear();
    if (way == "shortcut") {
      QTest::keyClick(h.Find("TxtIP"), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    } else if (way == "menu") {
      QMenu* menu = OpenContextMenu(h.window, QPoint(10, 60));
      QVERIFY(menu);
      QTest::mouseClick(menu, Qt::LeftButton, {},
                        menu->actionGeometry(menu->actions().at(1)).center());
    } else {
      h.window.OpenDetails();
      QTest::mouseClick(h.window.details_window()->findChild<QPushButton*>("CopyReportButton"),
                        Qt::LeftButton);
    }
    const QMimeData* data = QApplication::clipboard()->mimeData();
    QTRY_VERIFY(data && data->hasFormat("application/json"));
    const CheckReport& report = *h.window.report();
    QVERIFY(data->hasText());
    QCOMPARE(data->text(), QString::fromStdString(RenderReportText(report)));
    QVERIFY(data->text().startsWith(QStringLiteral("Orvelta report for %1 at ").arg(kAddress)));
    const nlohmann::json parsed =
        nlohmann::json::parse(data->data("application/json").toStdString(), nullptr, false);
    QVERIFY(!parsed.is_discarded());
    QVERIFY(parsed == ReportToJson(report));
  }

  void SaveReportWritesTheRenderingThatTheNameChooses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("by_menu");
    QTest::newRow("text") << "report.txt" << false << false;
    QTest::newRow("json") << "report.json" << true << false;
    QTest::newRow("json, upper case") << "REPORT.JSON" << true << false;
    QTest::newRow("no ending") << "report" << false << false;
    QTest::newRow("json, from the menu") << "report.json" << true << true;
  }

  void SaveReportWritesTheRenderingThatTheNameChooses() {
    QFETCH(QString, name);
    QFETCH(bool, json);
    QFETCH(bool, by_menu);
    QTemporaryDir folder;
    WindowHarness h(kTwoHops);
    h.window.SetReportPathChooser(
        [&](QWidget*, PathChosen chosen) { chosen(folder.filePath(name)); });
    RunUnnamed(h);
    if (by_menu) {
      QMenu* menu = OpenContextMenu(h.window, QPoint(10, 60));
      QVERIFY(menu);
      QTest::mouseClick(menu, Qt::LeftButton, {},
                        menu->actionGeometry(menu->actions().at(2)).center());
    } else {
      QTest::keyClick(h.Find("Command1"), Qt::Key_S, Qt::ControlModifier);
    }
    QFile file(folder.filePath(name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::string content = file.readAll().toStdString();
    const CheckReport& report = *h.window.report();
    if (json) {
      QVERIFY(nlohmann::json::parse(content) == ReportToJson(report));
    } else {
      QCOMPARE(content, RenderReportText(report));
    }
  }

  void AReportThatCannotBeSavedIsReported() {
    WindowHarness h(kTwoHops);
    h.window.SetReportPathChooser(
        [](QWidget*, PathChosen chosen) { chosen("/nonexistent-folder/report.txt"); });
    RunUnnamed(h);
    h.window.SaveReport();
    auto* box = h.window.findChild<QMessageBox*>("Notice");
    QVERIFY(box && box->isVisible());
    QVERIFY(box->text().contains("/nonexistent-folder/report.txt"));
    QCOMPARE(box->textFormat(), Qt::PlainText);  // a path or an error is never markup
    box->close();
  }

  void StatusLabelsTellTheirVerdictAndReason() {
    WindowHarness h(kTwoHops);
    QCOMPARE(h.Find("TxtIP")->accessibleName(), "IP Address");
    for (std::size_t row = 0; row < layout::kStatusRows.size(); ++row) {
      const layout::StatusRow& names = layout::kStatusRows[row];
      QCOMPARE(h.Find(names.tick_name.data())->accessibleName(), QString::fromUtf8(names.caption));
      QCOMPARE(h.Find(names.status_name.data())->accessibleName(),
               QString::fromUtf8(names.caption) + ": Idle..");
    }
    RunUnnamed(h);
    const CheckReport& report = *h.window.report();
    for (std::size_t row = 0; row < layout::kStatusRows.size(); ++row) {
      QWidget* status = h.Find(layout::kStatusRows[row].status_name.data());
      const QString summary = QString::fromStdString(RowSummary(report, static_cast<Row>(row)));
      QCOMPARE(status->toolTip(), summary);
      QCOMPARE(status->accessibleDescription(), summary);
      QCOMPARE(status->accessibleName(), QString::fromUtf8(layout::kStatusRows[row].caption) +
                                             ": " + static_cast<QLabel*>(status)->text());
    }
    // No reverse record: the reason is in the tooltip, not only the word.
    QVERIFY(h.Find("Label5")->toolTip().startsWith("Failed: "));
    QVERIFY(h.Find("Label5")->toolTip().contains(kAddress));
  }

  // The name a screen reader reads follows each status change, with its description;
  // setting them raises NameChanged and DescriptionChanged. (Those events reach a
  // handler only while a platform accessibility bridge is active, which the offscreen
  // platform never has.)
  void AStatusChangeRenamesItsLabel() {
    WindowHarness h;
    RunSnapshot snapshot;
    snapshot.Of(Row::kPingable) = {.status = "Trying..", .summary = "Trying.."};
    h.window.Render(std::make_shared<const RunSnapshot>(snapshot));
    QCOMPARE(h.Find("Label6")->accessibleName(), "Pingable: Trying..");
    QCOMPARE(h.Find("Label6")->accessibleDescription(), "Trying..");
    snapshot.Of(Row::kPingable) = {.status = "Failed", .summary = "Failed"};
    h.window.Render(std::make_shared<const RunSnapshot>(snapshot));
    QCOMPARE(h.Find("Label6")->accessibleName(), "Pingable: Failed");
  }

  void ResultFieldsAreNotPresentedToAssistiveTechnology() {
    WindowHarness h;
    h.window.show();
    for (const char* name : {"Text1", "Text2", "Text3", "Text4", "Text5", "List1"}) {
      QAccessibleInterface* field = QAccessible::queryAccessibleInterface(h.Find(name));
      QVERIFY2(field && field->state().invisible, name);
    }
    QVERIFY(!QAccessible::queryAccessibleInterface(h.Find("Label7"))->state().invisible);
  }

  void RowsTheRunHasNotReachedAreDimmedUntilWritten() {
    WindowHarness h(kTwoHops);
    h.resolver.names[kAddress] = "dest.test";
    const QColor normal = ToQColor(layout::Find("Label7")->text);
    const QColor dimmed = ToQColor(layout::kStaleStatusText);
    for (const char* name : kStatusLabels) QCOMPARE(TextColour(h.Find(name)), normal);
    QVERIFY(h.Run(kAddress));
    // A second run that stops at the format gate leaves four rows from the first.
    QVERIFY(h.Run("198.51.100.07"));
    QCOMPARE(h.Find<QLabel>("Label7")->text(), "Failed");
    QCOMPARE(TextColour(h.Find("Label7")), normal);
    for (const char* name : {"Label5", "Label6", "Label9", "Label11"}) {
      QCOMPARE(h.Find<QLabel>(name)->text(), "Passed");
      QCOMPARE(TextColour(h.Find(name)), dimmed);
      QVERIFY(h.Find(name)->toolTip().contains("earlier run"));
    }
    // During the next full run, each row is restored when the run writes it, no sooner.
    QStringList dimmed_when_written;
    connect(&h.window, &MainWindow::BoardChanged, &h.window, [&](const QString& control) {
      if (control == "Check1") {  // Resolvable's tick: Tracert and DNS Whois not yet written
        QCOMPARE(TextColour(h.Find("Label9")), dimmed);
        QCOMPARE(TextColour(h.Find("Label6")), normal);  // "Trying.." is written
      }
    });
    QVERIFY(h.Run(kAddress));
    for (const char* name : kStatusLabels) QCOMPARE(TextColour(h.Find(name)), normal);
  }

  // A service's page that looks like markup, with a heading that contradicts the verdict
  // and a link, reaches the tooltip as the characters it holds: what Qt draws equals
  // the reason a screen reader reads.
  void APagesMarkupIsShownAsItsCharacters() {
    WindowHarness h(kTwoHops);
    const std::string markup =
        "<h1 style=color:red>Passed</h1> <a href=\"http://evil.test/\">more</a>";
    h.fetcher.ping_page = {true, markup + "\nReply from 198.51.100.7: <b>Request timed out</b>"};
    // The whois row's reason is the owner, here with markup in its network name.
    h.fetcher.whois_page = {
        true, markup + "\nNetRange: 198.51.100.0 - 198.51.100.255\nNetName: " + markup};
    RunUnnamed(h);
    for (const char* name : {"Label6", "Label11"}) {
      QLabel* status = h.Find<QLabel>(name);
      const QString reason = status->accessibleDescription();
      QVERIFY2(reason.contains('<'), qPrintable(reason));
      QToolTip::showText(status->mapToGlobal(QPoint(1, 1)), status->toolTip(), status);
      QLabel* tip = nullptr;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "qtooltip_label" && widget->isVisible()) {
          tip = static_cast<QLabel*>(widget);
        }
      }
      QVERIFY(tip);
      QString drawn = tip->text();
      if (tip->textFormat() == Qt::RichText ||
          (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(drawn))) {
        QTextDocument document;
        document.setHtml(drawn);
        drawn = document.toPlainText();
      }
      QCOMPARE(drawn, reason);
      QToolTip::hideText();
    }
    QCOMPARE(h.Find<QLabel>("Label6")->textFormat(), Qt::PlainText);
  }

  // A snapshot that says what the run waits for and adds a trace row changes the text in
  // place: the lines below keep their place in the document (a cursor there moves with
  // them; a text set whole would send it to the start), and the lines on view that did
  // not change, above the new row, are not painted again.
  void ASnapshotChangesTheTextInPlace() {
    const int flash_time = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);  // a blinking caret would paint the first line
    DetailsWindow details(nullptr);
    details.show();
    QVERIFY(QTest::qWaitForWindowExposed(&details));
    auto* text = details.findChild<QPlainTextEdit*>("DetailsText");

    CheckReport report;
    report.target = report.address = kAddress;
    for (Row row : kAllRows) report.Of(row) = {.status = "Passed", .reached = true};
    report.Of(Row::kTracert).status = "Trying..";
    report.hops = {{.attempt = 1, .ttl = 1, .answered = true, .round_trip_ms = 4, .host = kRouter}};
    details.ShowReport(std::make_shared<const CheckReport>(report));
    QTRY_COMPARE(details.ShownText(), QString::fromStdString(RenderReportEvidenceText(report)));
    QTest::qWait(50);  // the first paint of the text

    const auto line_start = [&](const QString& start) {
      for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().startsWith(start)) return block.position();
      }
      return -1;
    };
    QTextCursor below(text->document());
    below.setPosition(line_start("DNS Whois: "));
    // The lines above the new row that stay as they were.
    QRegion unchanged;
    for (const char* start : {"Orvelta report", "IP Format: ", "Resolvable: ", "Pingable: ",
                              "Tracert: ", "    Attempt", "    1 "}) {
      QVERIFY(line_start(start) >= 0);
      unchanged += text->cursorRect(QTextCursor(text->document()->findBlock(line_start(start))));
    }
    QRegion painted;
    PaintRecorder recorder(text->viewport(), painted);

    // The run's state line changes too: it is changed apart from the new row.
    report.waiting_for = "an answer at TTL 2";
    report.waiting_since = std::chrono::system_clock::now();
    report.hops.push_back({.attempt = 2, .ttl = 2});
    details.ShowReport(std::make_shared<const CheckReport>(report));
    QTRY_COMPARE(details.ShownText(), QString::fromStdString(RenderReportEvidenceText(report)));
    QTRY_VERIFY(!painted.isEmpty());
    QVERIFY(below.block().text().startsWith("DNS Whois: "));
    QVERIFY2(!painted.intersects(unchanged), "a line above the change was painted again");
    // What is on the screen is what a whole paint of the window draws: no line was left
    // out of the paints.
    QTest::qWait(50);
    const QImage shown = details.screen()->grabWindow(details.winId()).toImage();
    QCOMPARE(shown, details.grab().toImage().convertToFormat(shown.format()));
    QApplication::setCursorFlashTime(flash_time);
  }

  void AWholeMegabyteWhoisPageIsShownInPart() {
    WindowHarness h(kTwoHops);
    std::string page;
    while (page.size() < 1024 * 1024) page += "inetnum: 198.51.100.0 - 198.51.100.255\n";
    h.fetcher.whois_page = {true, page};
    h.window.OpenDetails();
    RunUnnamed(h);
    DetailsWindow* details = h.window.details_window();
    QTRY_VERIFY(details->WaitingText().startsWith("Finished"));
    QVERIFY(details->ShownText().size() < 64 * 1024);
    // The raw fields, opened, are cut too.
    auto* raw = details->findChild<QPlainTextEdit*>("RawFieldsText");
    QVERIFY(!raw->isVisible());
    details->findChild<QAbstractButton*>("RawFieldsToggle")->click();
    QVERIFY(raw->isVisible());
    QVERIFY(raw->toPlainText().size() < 128 * 1024);
    QVERIFY(raw->toPlainText().contains("a saved report holds them all"));
  }
};

}  // namespace orvelta::testing

QTEST_MAIN(orvelta::testing::DetailsWindowTest)
#include "details_window_test.moc"
