// The hidden result fields. Each keeps its text exactly as assigned (a multi-line edit
// alone would drop the carriage returns of the trace log) and announces every
// assignment with Changed, even of an unchanged text, because a row's verdict is taken
// again at each one.
//
// Nobody can see these fields, so the widget itself shows only the start of a long
// text: laying out a whole 1 MiB page would hold the UI thread for a tenth of a
// second. And while a field is hidden, as it always is in the window, its widget is
// not given the text at all until it is shown: laying out even the start of a page
// costs milliseconds that nobody sees. Text() always answers the whole text.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

namespace orvelta {

// A multi-line field with a vertical scroll bar.
class ResultTextBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ResultTextBox(const QString& initial_text, QWidget* parent);

  void SetText(const QString& text);
  QString Text() const { return text_; }

 signals:
  void Changed();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void LayOut();

  QString text_;
  bool laid_out_ = true;  // the widget holds the start of text_
};

// A single-line field.
class ResultLine : public QLineEdit {
  Q_OBJECT

 public:
  explicit ResultLine(const QString& initial_text, QWidget* parent);

  void SetText(const QString& text);
  QString Text() const { return text_; }

 signals:
  void Changed();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void LayOut();

  QString text_;
  bool laid_out_ = true;  // the widget holds the start of text_
};

}  // namespace orvelta
