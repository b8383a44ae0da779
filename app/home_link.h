// Opens the home page in the user's browser. The window makes one on the first click
// on the picture and keeps it for every later click.
#pragma once

#include <QObject>
#include <QUrl>

namespace orvelta {

class HomeLink : public QObject {
  Q_OBJECT

 public:
  explicit HomeLink(QObject* parent);
  // False when the desktop could not open the page.
  bool Open(const QUrl& url);
};

// The page the picture opens: the build's configured URL, or else the About page that
// ships beside the program (build tree) or under its share folder (installed).
QUrl DefaultHomeUrl();

}  // namespace orvelta
