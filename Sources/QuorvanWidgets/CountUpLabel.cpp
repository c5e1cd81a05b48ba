#include "QuorvanWidgets/CountUpLabel.h"

#include <QPointer>
#include <QTimer>
#include <cmath>

#include "QuorvanWidgets/Theme.h"

namespace quorvan::widgets {

CountUpLabel::CountUpLabel(std::int64_t target, std::string suffix, Format format, QWidget* parent)
    : QLabel(parent), target_(target), suffix_(std::move(suffix)), format_(std::move(format)) {
  setValue(0);
}

std::int64_t CountUpLabel::stepValue(std::int64_t target, int step) {
  const double t = static_cast<double>(step) / (steps - 1);
  const double p = 1 - std::pow(1 - t, 3);
  return static_cast<std::int64_t>(std::round(p * static_cast<double>(target)));
}

void CountUpLabel::setValue(std::int64_t v) {
  value_ = v;
  setText(QString::fromStdString((format_ ? format_(v) : std::to_string(v)) + suffix_));
}

void CountUpLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  if (started_) return;
  started_ = true;
  if (Theme::shared().reduceMotion()) {
    setValue(target_);
    return;
  }
  QPointer<CountUpLabel> self(this);
  for (int i = 0; i < steps; ++i) {
    const int at = static_cast<int>(std::lround(static_cast<double>(i) / (steps - 1) * durationMs));
    QTimer::singleShot(at, this, [self, i] {
      if (self) self->setValue(stepValue(self->target_, i));
    });
  }
}

}  // namespace quorvan::widgets
