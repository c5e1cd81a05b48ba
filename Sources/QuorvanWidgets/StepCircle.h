// StepCircle: the numbered 22-point circle of a journey step: filled with a tick when
// done, an accent outline with the number when current, a dim outline when to come.
#pragma once

#include <QColor>
#include <QWidget>

namespace quorvan::widgets {

class StepCircle final : public QWidget {
 public:
  enum class Mark { done, current, todo };
  struct Inks {
    QColor ok, okInk, accent, dim;
  };
  StepCircle(int number, Mark mark, Inks inks, QWidget* parent = nullptr);
  Mark mark() const { return mark_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int number_;
  Mark mark_;
  Inks inks_;
};

}  // namespace quorvan::widgets
