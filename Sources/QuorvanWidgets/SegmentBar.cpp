#include "QuorvanWidgets/SegmentBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>

#include "QuorvanWidgets/Theme.h"

namespace quorvan::widgets {

SegmentBar::SegmentBar(std::vector<Segment> segments, int height, QColor track, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)), track_(std::move(track)) {
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentBar::setSegments(std::vector<Segment> segments) {
  segments_ = std::move(segments);
  update();
}

std::vector<double> SegmentBar::widths(const std::vector<Segment>& segments, double trackWidth, double gap) {
  std::vector<double> out;
  (void)gap;
  for (const auto& s : segments) {
    const double f = s.fraction ? *s.fraction : 0.25;
    const double w = trackWidth * f;
    out.push_back(std::isfinite(w) && w > 0 ? w : 0);
  }
  return out;
}

void SegmentBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  if (Theme::shared().reduceMotion()) {
    grown_ = 1;
    update();
    return;
  }
  auto* grow = new QVariantAnimation(this);
  grow->setStartValue(0.0);
  grow->setEndValue(1.0);
  grow->setDuration(900);
  grow->setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    grown_ = v.toDouble();
    update();
  });
  grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void SegmentBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double h = height();
  QPainterPath track;
  track.addRoundedRect(QRectF(0, 0, width(), h), h / 2, h / 2);
  p.fillPath(track, track_);
  double x = 0;
  const auto ws = widths(segments_, width(), 2);
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const double w = ws[i] * grown_;
    if (w > 0) {
      QColor from = segments_[i].colour;
      if (!segments_[i].fraction) from.setAlphaF(0.5f);
      QColor to = from;
      const float alpha = from.alphaF();
      from.setAlphaF(alpha * static_cast<float>(std::clamp(segments_[i].lead, 0.0, 1.0)));
      to.setAlphaF(alpha * static_cast<float>(std::clamp(segments_[i].fade, 0.0, 1.0)));
      QLinearGradient g(x, 0, x + w, 0);
      g.setColorAt(0, from);
      g.setColorAt(1, to);
      QPainterPath seg;
      seg.addRoundedRect(QRectF(x, 0, w, h), h / 2, h / 2);
      p.fillPath(seg, g);
    }
    x += w + (w > 0 || ws[i] > 0 ? 2 : 0);
  }
}

}  // namespace quorvan::widgets
