/*
 * Opens a URL with the desktop's default handler, and picks the home page: the build's configured
 * URL when it is not empty, else the first about.html found beside the program or under its share
 * folder.
 */
#include "app/home_link.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace orvelta {

HomeLink::HomeLink(QObject* parent) : QObject(parent) { setObjectName("HomeLink"); }

bool HomeLink::Open(const QUrl& url) { return QDesktopServices::openUrl(url); }

QUrl DefaultHomeUrl() {
  const QString configured = QStringLiteral(ORVELTA_HOME_URL);
  if (!configured.isEmpty()) return QUrl(configured);
  const QDir program_dir(QCoreApplication::applicationDirPath());
  for (const QString& candidate :
       {program_dir.filePath("about.html"), program_dir.filePath("../share/orvelta/about.html")}) {
    if (QFileInfo::exists(candidate)) {
      // canonicalFilePath resolves the "../" and any links, so the URL names the file itself.
      return QUrl::fromLocalFile(QFileInfo(candidate).canonicalFilePath());
    }
  }
  // With neither file present, the path beside the program is still returned.
  return QUrl::fromLocalFile(program_dir.filePath("about.html"));
}

}  // namespace orvelta
