/*
 * Turns a report into plain text and JSON, either both together as one clipboard object or one of
 * them written to a file. The file's ending picks the rendering, and QSaveFile writes it.
 * AskReportPath opens a save dialog without blocking and passes the accepted path to a callback.
 */
#include "app/report_export.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMimeData>
#include <QSaveFile>

#include "report/report_rendering.h"

namespace orvelta {
namespace {

constexpr char kTextFilter[] = "Plain text (*.txt)";
constexpr char kJsonFilter[] = "JSON (*.json)";

// The match ignores case, so "Report.JSON" gives JSON; any other ending gives text.
bool WantsJson(const QString& path) { return path.endsWith(".json", Qt::CaseInsensitive); }

}  // namespace

QMimeData* NewReportMimeData(const CheckReport& report) {
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(RenderReportText(report)));
  data->setData(kJsonMimeType, QByteArray::fromStdString(RenderReportJson(report)));
  return data;
}

void CopyReportToClipboard(const CheckReport& report) {
  QApplication::clipboard()->setMimeData(NewReportMimeData(report));
}

QString SaveReportFile(const CheckReport& report, const QString& path) {
  // Only the JSON gets a final newline.
  const std::string content =
      WantsJson(path) ? RenderReportJson(report) + "\n" : RenderReportText(report);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  if (file.write(content.data(), static_cast<qint64>(content.size())) !=
      static_cast<qint64>(content.size())) {
    const QString why = file.errorString();
    // Cancelling means the target file is never replaced by a partial write.
    file.cancelWriting();
    return why;
  }
  // If commit fails, the old file stays as it was.
  if (!file.commit()) return file.errorString();
  return {};
}

void AskReportPath(QWidget* parent, PathChosen chosen) {
  auto* dialog = new QFileDialog(parent, QObject::tr("Save report"), QDir::homePath());
  dialog->setObjectName("SaveReportDialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setNameFilters({kTextFilter, kJsonFilter});
  dialog->setDefaultSuffix("txt");
  // A name typed without an ending takes the one of the chosen filter.
  QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& f) {
    dialog->setDefaultSuffix(f == kJsonFilter ? "json" : "txt");
  });
  // fileSelected fires only on accept, so cancelling never calls `chosen`.
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, std::move(chosen));
  dialog->selectFile(QStringLiteral("orvelta-report.txt"));
  dialog->open();
}

}  // namespace orvelta
