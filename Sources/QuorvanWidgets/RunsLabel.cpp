#include "QuorvanWidgets/RunsLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>
#include <memory>

namespace quorvan::widgets {

namespace {

QList<QTextLayout::FormatRange> formatsFor(const std::vector<TextRun>& runs, const QFont& font, const QColor& base,
                                           int from, int to) {
  QList<QTextLayout::FormatRange> out;
  int at = 0;
  for (const auto& run : runs) {
    const int start = at;
    const int end = at + static_cast<int>(run.text.size());
    at = end;
    const int s = std::max(start, from), e = std::min(end, to);
    if (e <= s) continue;
    QTextCharFormat f;
    QFont rf = font;
    if (run.bold) rf.setWeight(QFont::Bold);
    f.setFont(rf);
    f.setForeground(run.colour.isValid() ? run.colour : base);
    if (run.underline) f.setFontUnderline(true);
    if (run.background.isValid()) f.setBackground(run.background);
    out.push_back({s - from, e - s, f});
  }
  return out;
}

}  // namespace

struct RunsLabel::Laid {
  std::unique_ptr<QTextLayout> body;  // the lines kept whole
  std::unique_ptr<QTextLayout> last;  // the elided last line, when text was cut
  int lines = 0;
  double height = 0;
};

RunsLabel::RunsLabel(std::vector<TextRun> runs, QFont font, QColor base, int maxLines, QWidget* parent)
    : QWidget(parent), runs_(std::move(runs)), font_(std::move(font)), base_(base), maxLines_(maxLines) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void RunsLabel::setRuns(std::vector<TextRun> runs) {
  runs_ = std::move(runs);
  updateGeometry();
  update();
}

QString RunsLabel::plainText() const {
  QString all;
  for (const auto& r : runs_) all += r.text;
  return all;
}

RunsLabel::Laid RunsLabel::lay(int width) const {
  Laid laid;
  const QString all = plainText();
  const double w = std::max(1, width);
  const double lineHeight = QFontMetricsF(font_).height();
  laid.body = std::make_unique<QTextLayout>(all, font_);
  laid.body->setFormats(formatsFor(runs_, font_, base_, 0, static_cast<int>(all.size())));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  laid.body->setTextOption(option);
  laid.body->beginLayout();
  double y = 0;
  int cutAt = -1;
  for (;;) {
    QTextLine line = laid.body->createLine();
    if (!line.isValid()) break;
    if (maxLines_ > 0 && laid.lines == maxLines_ - 1) {
      line.setLineWidth(1e6);
      if (line.naturalTextWidth() > w || line.textStart() + line.textLength() < all.size()) {
        // The last allowed line holds more than fits: it is set again, elided.
        cutAt = line.textStart();
        line.setLineWidth(w);
        line.setPosition(QPointF(0, y));
        ++laid.lines;
        y += lineHeight;
        break;
      }
      line.setLineWidth(w);
    } else {
      line.setLineWidth(w);
    }
    line.setPosition(QPointF(0, y));
    y += line.height();
    ++laid.lines;
  }
  laid.body->endLayout();
  if (cutAt >= 0) {
    // The longest head of the remaining text that fits with an ellipsis after it.
    const QString rest = all.mid(cutAt);
    int lo = 0, hi = static_cast<int>(rest.size());
    auto fits = [&](int n) {
      QTextLayout probe(rest.left(n).trimmed() + QChar(0x2026), font_);
      probe.setFormats(formatsFor(runs_, font_, base_, cutAt, cutAt + n));
      probe.beginLayout();
      QTextLine l = probe.createLine();
      l.setLineWidth(1e6);
      probe.endLayout();
      return l.naturalTextWidth() <= w;
    };
    while (lo < hi) {
      const int mid = (lo + hi + 1) / 2;
      if (fits(mid)) lo = mid;
      else hi = mid - 1;
    }
    laid.last = std::make_unique<QTextLayout>(rest.left(lo).trimmed() + QChar(0x2026), font_);
    laid.last->setFormats(formatsFor(runs_, font_, base_, cutAt, cutAt + lo));
    laid.last->beginLayout();
    QTextLine l = laid.last->createLine();
    l.setLineWidth(w);
    l.setPosition(QPointF(0, y - lineHeight));
    laid.last->endLayout();
  }
  laid.height = y;
  return laid;
}

int RunsLabel::lineCount(int width) const { return lay(width).lines; }

int RunsLabel::heightForWidth(int width) const { return static_cast<int>(std::ceil(lay(width).height)); }

QSize RunsLabel::sizeHint() const {
  QTextLayout probe(plainText(), font_);
  probe.setFormats(formatsFor(runs_, font_, base_, 0, static_cast<int>(plainText().size())));
  probe.beginLayout();
  QTextLine l = probe.createLine();
  l.setLineWidth(1e6);
  probe.endLayout();
  const int w = static_cast<int>(std::ceil(l.naturalTextWidth())) + 1;
  return {w, heightForWidth(w)};
}

QSize RunsLabel::minimumSizeHint() const { return {0, static_cast<int>(std::ceil(QFontMetricsF(font_).height()))}; }

void RunsLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(base_);
  const Laid laid = lay(width());
  // Lines of the body at or past an elided last line are not drawn.
  const int whole = laid.last ? laid.lines - 1 : laid.lines;
  for (int i = 0; i < whole && i < laid.body->lineCount(); ++i) laid.body->lineAt(i).draw(&p, QPointF(0, 0));
  if (laid.last) laid.last->draw(&p, QPointF(0, 0));
}

}  // namespace quorvan::widgets
