// EmphasisLabel: one line of text with emphasised stretches, drawn with QTextLayout
// format ranges (bold, an ink, an underline, a background block). Ranges are applied
// in order and may overlap: a later range sets its attributes again over an earlier
// one. Text that does not fit ends in an ellipsis; the label yields its width before
// its neighbours when told to (a subtitle beside a title). GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <vector>

namespace quorvan::widgets {

struct EmphasisSpan {
  int start = 0;   // UTF-16 code units, as QString counts
  int length = 0;
  bool strong = false;
  bool underline = false;
  QColor foreground;  // invalid: the label's ink
  QColor background;  // invalid: none
};

class EmphasisLabel : public QWidget {
 public:
  EmphasisLabel(QString text, std::vector<EmphasisSpan> spans, QFont font, QColor ink, QWidget* parent = nullptr);

  void setContent(QString text, std::vector<EmphasisSpan> spans);
  const QString& text() const { return text_; }
  const std::vector<EmphasisSpan>& spans() const { return spans_; }
  // The spans as the layout's format ranges (the label's font and ink filled in).
  QList<QTextLayout::FormatRange> formats() const;
  // The texts of the emphasised stretches, in span order (for tests and accessibility).
  QStringList emphasisedTexts() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  std::vector<EmphasisSpan> spans_;
  QFont font_;
  QColor ink_;
};

}  // namespace quorvan::widgets
