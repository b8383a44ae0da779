// The hidden result fields. Each keeps its text exactly as assigned (a multi-line edit
// alone would drop the carriage returns of the trace log). They decide nothing: the run
// takes each verdict from its own state before it shows the page here.
//
// Nobody can see these fields, so the widget itself shows only the start of a long
// text: laying out a whole 1 MiB page would hold the UI thread for a tenth of a
// second. And while a field is hidden, as it always is in the window, its widget is
// not given the text at all until it is shown: laying out even the start of a page
// costs milliseconds that nobody sees. Text() always answers the whole text.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QString>

namespace orvelta {

// How much of a field's text its widget lays out (characters). The fields are hidden,
// so this is only what a debugging tool would see.
inline constexpr qsizetype kShownCharacters = 2 * 1024;

// A field on a Qt text widget: the whole text kept here, the widget given its start, and
// that only while it is shown.
template <typename Widget>
class DeferredField : public Widget {
 public:
  void SetText(const QString& text) {
    text_ = text;
    laid_out_ = false;
    if (this->isVisible()) LayOut();
  }
  QString Text() const { return text_; }

 protected:
  DeferredField(const QString& initial_text, QWidget* parent)
      : Widget(parent), text_(initial_text) {}

  static QString ShownPart(const QString& text) { return text.left(kShownCharacters); }
  // Hands the widget the start of the text.
  virtual void Lay(const QString& shown) = 0;

  void showEvent(QShowEvent* event) override {
    if (!laid_out_) LayOut();
    Widget::showEvent(event);
  }

 private:
  void LayOut() {
    Lay(ShownPart(text_));
    laid_out_ = true;
  }

  QString text_;
  bool laid_out_ = true;  // the widget holds the start of text_
};

// A multi-line field with a vertical scroll bar.
class ResultTextBox : public DeferredField<QPlainTextEdit> {
  Q_OBJECT

 public:
  explicit ResultTextBox(const QString& initial_text, QWidget* parent);

 protected:
  void Lay(const QString& shown) override { setPlainText(shown); }
};

// A single-line field.
class ResultLine : public DeferredField<QLineEdit> {
  Q_OBJECT

 public:
  explicit ResultLine(const QString& initial_text, QWidget* parent);

 protected:
  void Lay(const QString& shown) override { setText(shown); }
};

}  // namespace orvelta
