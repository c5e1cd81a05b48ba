// DaemonBanner: the strip a window shows above its content while the daemon does not
// answer (DaemonPulse): a warning symbol and one sentence. It hides again when the
// daemon answers, and then runs the window's reload. Made hidden when the daemon
// answers (the usual case), so it takes no room.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>

namespace quorvan::settings {

class DaemonPulse;

class DaemonBanner final : public QWidget {
 public:
  // `recovered` runs each time the daemon answers again after a silence; may be empty.
  DaemonBanner(DaemonPulse& pulse, std::function<void()> recovered, QWidget* parent = nullptr);

 private:
  void follow(bool answering);
  void say();
  QLabel* line_ = nullptr;
  std::function<void()> recovered_;
  std::shared_ptr<void> watch_;
};

}  // namespace quorvan::settings
