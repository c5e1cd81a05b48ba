#include "QuorvanWidgets/SwitchToggle.h"

#include <QPainter>

#include "QuorvanWidgets/StyleRoles.h"

namespace quorvan::widgets {

SwitchToggle::SwitchToggle(bool on, QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setChecked(on);
  setFixedSize(sizeHint());
  setFocusPolicy(Qt::TabFocus);
}

void SwitchToggle::onToggle(std::function<void(bool)> toggled) {
  QObject::connect(this, &QAbstractButton::toggled, this, [toggled = std::move(toggled)](bool on) { toggled(on); });
}

void SwitchToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double r = track.height() / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? Roles::accent() : Roles::primary(0.16));
  p.drawRoundedRect(track, r, r);
  const double knob = track.height() - 3;
  const double x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
  p.setBrush(Roles::white());
  p.setPen(QPen(Roles::black(0.12), 0.5));
  p.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
}

}  // namespace quorvan::widgets
