// Form1: the one window. It shows the title band, the address field, the five status
// rows, "Begin" and the picture that opens the home page, and it holds the result
// fields outside its visible area.
//
// Beside the board it keeps the report of the current or last run: each status label's
// tooltip and accessible description give the row's verdict with its reason, and the
// details window (F2, Ctrl+D, the right-click menu, a click on a status) shows all the
// evidence. A row that the current run has not written yet is drawn dimmed.
//
// The window is a view: it draws the snapshots of its run model (Render), always on the
// UI thread, and announces each snapshot's change with BoardChanged so that tests and
// tools can follow a run step by step. The run decides every verdict and the model what
// each row says; the window only shows them.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/details_window.h"
#include "app/report_export.h"
#include "report/check_report.h"
#include "run/run_snapshot.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace orvelta {

class HomeLink;
class ResultLine;
class ResultTextBox;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(QUrl home_url, QWidget* parent = nullptr);
  ~MainWindow() override;

  QString AddressText() const;

  // Draws `snapshot`: the rows, their dimming and tooltips, the result fields and the
  // report behind "Copy report" and the details window.
  void Render(std::shared_ptr<const RunSnapshot> snapshot);
  QString TraceLog() const;

  // Shows a modal box and returns at once; `on_closed` runs when the user closes it,
  // or when the window goes away first.
  void ShowNotice(const Notice& notice, std::function<void()> on_closed = {});

  bool IsStale(Row row) const { return stale_[static_cast<std::size_t>(row)]; }
  const std::shared_ptr<const CheckReport>& report() const { return report_; }

  // Opens (or raises) the details window, at `row`'s evidence when given.
  void OpenDetails(std::optional<Row> row = std::nullopt);
  void CopyReport();
  void SaveReport();
  // How "Save report…" asks for a path; a file dialog by default.
  void SetReportPathChooser(ReportPathChooser chooser) { choose_path_ = std::move(chooser); }

  // Made hidden on a turn of its own once this window is first shown, so that opening it
  // later costs the UI thread little; null before that.
  DetailsWindow* details_window() const { return details_; }
  // The link made by the first click on the picture; null before it.
  HomeLink* home_link() const { return home_link_; }

 signals:
  void BeginClicked();
  // The user closed the window: a run in progress must end.
  void Closing();
  // One change of the board: a control's name and what it now shows ("ticked" for a
  // tick, "" and "clear" for an emptied attempt log).
  void BoardChanged(const QString& control, const QString& value);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct StatusRowWidgets {
    QCheckBox* tick = nullptr;
    QLabel* status = nullptr;
  };

  // The control of the layout table called `name`.
  template <typename W>
  W* Widget(std::string_view name) const;
  void FindControls();
  void ConnectControls();
  void CreateReportActions();
  void ShowStatus(Row row, const QString& text);
  void SetStale(Row row, bool stale);
  // The tooltip and accessible description of a status label.
  void DescribeRow(Row row, const QString& description);
  void RenderFields(const RunSnapshot& snapshot);
  void Announce(const RunSnapshot& snapshot);
  void OpenHomePage();
  void PrepareDetails();

  QUrl home_url_;
  QLineEdit* address_ = nullptr;
  QPushButton* begin_ = nullptr;
  QLabel* image_ = nullptr;
  std::array<StatusRowWidgets, 5> rows_{};
  ResultLine* host_name_ = nullptr;     // Text1
  ResultTextBox* trace_log_ = nullptr;  // Text3
  ResultLine* whois_page_ = nullptr;    // Text4
  ResultTextBox* ping_page_ = nullptr;  // Text5
  QListWidget* attempts_ = nullptr;     // List1
  HomeLink* home_link_ = nullptr;
  std::array<bool, kRowCount> stale_{};
  std::shared_ptr<const CheckReport> report_;
  // The page fields as drawn: a page is converted for its field only when it is new.
  SharedText shown_ping_page_;
  SharedText shown_whois_page_;
  QPointer<DetailsWindow> details_;
  QAction* details_action_ = nullptr;
  QAction* copy_action_ = nullptr;
  QAction* save_action_ = nullptr;
  ReportPathChooser choose_path_ = &AskReportPath;
  bool centred_ = false;
};

}  // namespace orvelta
