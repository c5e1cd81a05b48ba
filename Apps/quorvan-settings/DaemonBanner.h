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
  // Once Quorvan was removed there is no daemon to wait for: the strip says `words` from
  // then on and follows the daemon no more. Every banner of `window` is retired.
  static void retireAll(QWidget* window, const QString& words);

 private:
  void follow(bool answering);
  void say();
  QLabel* line_ = nullptr;
  std::function<void()> recovered_;
  std::shared_ptr<void> watch_;
  bool retired_ = false;
};

}  // namespace quorvan::settings
