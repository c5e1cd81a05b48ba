// CountUpLabel: a number that counts up from 0 to its target when it is first shown:
// 35 steps over 1.1 s on a cubic ease-out, each step's value rounded half away from
// zero, so it rises fast and settles slowly. With reduced motion it shows the target
// at once. A later change of target does not start it again; a new label counts anew.
#pragma once

#include <QLabel>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvan::widgets {

class CountUpLabel final : public QLabel {
 public:
  using Format = std::function<std::string(std::int64_t)>;
  CountUpLabel(std::int64_t target, std::string suffix, Format format, QWidget* parent = nullptr);
  std::int64_t value() const { return value_; }
  std::int64_t target() const { return target_; }
  // The value of step i (0..34) of a count to `target`.
  static std::int64_t stepValue(std::int64_t target, int step);
  static constexpr int steps = 35;
  static constexpr int durationMs = 1100;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void setValue(std::int64_t v);
  std::int64_t target_;
  std::string suffix_;
  Format format_;
  std::int64_t value_ = 0;
  bool started_ = false;
};

}  // namespace quorvan::widgets
