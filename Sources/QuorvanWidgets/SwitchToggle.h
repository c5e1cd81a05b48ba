// SwitchToggle: the kit's on/off switch, a painted capsule track with a round knob, in
// the small control size. It is a checkable button: a click flips it, and the owner
// reads isChecked or listens through onToggle. No animation: a flip draws at once.
#pragma once

#include <QAbstractButton>
#include <functional>

namespace quorvan::widgets {

class SwitchToggle : public QAbstractButton {
 public:
  explicit SwitchToggle(bool on = false, QWidget* parent = nullptr);
  void onToggle(std::function<void(bool)> toggled);
  QSize sizeHint() const override { return {32, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorvan::widgets
