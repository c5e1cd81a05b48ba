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
  // Too wide: draw what fits and an ellipsis after it, clipped to the label. When the
  // first emphasised stretch would end past the cut, the line starts later instead (an
  // ellipsis before it too), so the match the row is shown for is never cut away.
  const double ellipsis = metrics.horizontalAdvance(QStringLiteral("\u2026"));
  const EmphasisSpan* first = nullptr;
  for (const auto& span : spans_)
    if (span.length > 0 && (!first || span.start < first->start)) first = &span;
  double shift = 0;
  double lead = 0;
  if (first) {
    const double spanEnd = line.cursorToX(std::min<int>(first->start + first->length, static_cast<int>(shown.size())));
    if (spanEnd > width() - ellipsis) {
      lead = ellipsis;
      const double pad = 2 * metrics.averageCharWidth();
      const double want = std::min(spanEnd - (width() - 2 * ellipsis) + pad, line.cursorToX(first->start));
      shift = line.cursorToX(line.xToCursor(std::max(0.0, want), QTextLine::CursorBetweenCharacters));
    }
  }
  const bool tailCut = line.naturalTextWidth() - shift > width() - lead;
  const double room = std::max(0.0, width() - lead - (tailCut ? ellipsis : 0));
  const int cut = tailCut ? line.xToCursor(shift + room, QTextLine::CursorBetweenCharacters) : shown.size();
  const double visibleEnd = line.cursorToX(cut) - shift + lead;
  painter.save();
  painter.setClipRect(QRectF(lead, 0, std::max(0.0, visibleEnd - lead), height()));
  layout.draw(&painter, QPointF(lead - shift, y));
  painter.restore();
  painter.setFont(font_);
  painter.setPen(ink_);
  if (lead > 0) painter.drawText(QPointF(0, y + line.ascent()), QStringLiteral("\u2026"));
  if (tailCut) painter.drawText(QPointF(visibleEnd, y + line.ascent()), QStringLiteral("\u2026"));
}

}  // namespace quorvan::widgets
