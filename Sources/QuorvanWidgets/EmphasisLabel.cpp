#include "QuorvanWidgets/EmphasisLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>
#include <algorithm>
#include <cmath>

namespace quorvan::widgets {

EmphasisLabel::EmphasisLabel(QString text, std::vector<EmphasisSpan> spans, QFont font, QColor ink, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), spans_(std::move(spans)), font_(std::move(font)), ink_(ink) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void EmphasisLabel::setContent(QString text, std::vector<EmphasisSpan> spans) {
  text_ = std::move(text);
  spans_ = std::move(spans);
  updateGeometry();
  update();
}

QList<QTextLayout::FormatRange> EmphasisLabel::formats() const {
  QList<QTextLayout::FormatRange> out;
  QTextCharFormat plain;
  plain.setFont(font_);
  plain.setForeground(ink_);
  out.push_back({0, static_cast<int>(text_.size()), plain});
  for (const auto& span : spans_) {
    const int start = std::clamp(span.start, 0, static_cast<int>(text_.size()));
    const int length = std::clamp(span.length, 0, static_cast<int>(text_.size()) - start);
    if (length == 0) continue;
    QTextCharFormat f;
    if (span.strong) f.setFontWeight(QFont::Bold);
    if (span.underline) f.setFontUnderline(true);
    if (span.foreground.isValid()) f.setForeground(span.foreground);
    if (span.background.isValid()) f.setBackground(span.background);
    out.push_back({start, length, f});
  }
  return out;
}

QStringList EmphasisLabel::emphasisedTexts() const {
  QStringList out;
  for (const auto& span : spans_) out << text_.mid(span.start, span.length);
  return out;
}

QSize EmphasisLabel::sizeHint() const {
  QFont bold = font_;
  bold.setWeight(QFont::Bold);
  const QFontMetricsF metrics(bold);
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 2,
          static_cast<int>(std::ceil(metrics.height())) + 1};
}

QSize EmphasisLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void EmphasisLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QString shown = text_;
  const QFontMetricsF metrics(font_);
  QTextLayout layout(shown, font_);
  layout.setFormats(formats());
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) line.setLineWidth(1e6);
  layout.endLayout();
  if (!line.isValid()) return;
  const double y = (height() - line.height()) / 2;
  if (line.naturalTextWidth() <= width()) {
    layout.draw(&painter, QPointF(0, y));
    return;
  }
  // Too wide: draw what fits and an ellipsis after it, clipped to the label.
  const double ellipsis = metrics.horizontalAdvance(QStringLiteral("\u2026"));
  const double room = std::max(0.0, width() - ellipsis);
  const int cut = line.xToCursor(room, QTextLine::CursorBetweenCharacters);
  painter.save();
  painter.setClipRect(QRectF(0, 0, line.cursorToX(cut), height()));
  layout.draw(&painter, QPointF(0, y));
  painter.restore();
  painter.setFont(font_);
  painter.setPen(ink_);
  painter.drawText(QPointF(line.cursorToX(cut), y + line.ascent()), QStringLiteral("\u2026"));
}

}  // namespace quorvan::widgets
