// The details window: the report of the current or last run, with the evidence behind
// every verdict, kept up to date while the run goes.
//
// One belongs to each main window, which opens it (never modal) and hands it every new
// snapshot of the report. The report's text is shown read-only and selectable, so one
// host name can be copied as well as the whole. While the run waits (for a service,
// for an answer at some TTL) a line says on what, and for how long so far.
//
// Only what a person reads is laid out: the evidence in the text is already capped (the
// first 40 lines of a page, and its size), and the raw fields are shown only when opened,
// each cut at 16 KiB, so that a 1 MiB whois page never holds up the window. The text is
// rendered away from the UI thread.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "report/check_report.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace orvelta {

class DetailsWindow : public QWidget {
  Q_OBJECT

 public:
  explicit DetailsWindow(QWidget* main_window);

  // The newest snapshot; null before the first run.
  void ShowReport(std::shared_ptr<const CheckReport> report);
  // Does, hidden, what the first show would do (polish, layout, the fixed font's glyphs,
  // a first paint, the native window), so that the first show costs little.
  void WarmUp();
  // Puts the start of `row`'s part of the text at the top and selects its line.
  void ScrollToRow(Row row);

  // What is on view now; for tests and the benchmark.
  QString ShownText() const;
  QString WaitingText() const;

 signals:
  void CopyRequested();
  void SaveRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Refresh();
  void StartRendering(std::shared_ptr<const CheckReport> report);
  void Rendered(const std::shared_ptr<const CheckReport>& report, const QString& text);
  void RefreshWaiting();
  void RefreshRawFields();

  std::shared_ptr<const CheckReport> report_;
  std::shared_ptr<const CheckReport> shown_;  // the report that the text is made from
  QLabel* waiting_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QToolButton* raw_toggle_ = nullptr;
  QPlainTextEdit* raw_text_ = nullptr;
  // What the two texts hold now, as their documents keep it.
  QString shown_text_;
  QString shown_raw_text_;
  QPushButton* copy_ = nullptr;
  QPushButton* save_ = nullptr;
  // Snapshots come after every change of the run; the text is made again at most once
  // per turn of the event loop, from the newest.
  QTimer refresh_;
  QTimer waiting_clock_;
  bool rendering_ = false;
  std::optional<Row> pending_row_;
};

}  // namespace orvelta
