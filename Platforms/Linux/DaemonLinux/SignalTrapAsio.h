// Turns SIGINT, SIGTERM and SIGHUP into the daemon's stop action. The handler (installed
// with SA_SIGINFO, so the kernel says who sent the signal) only notes the signal and its
// sender and wakes a thread of the trap's own through a pipe; that thread tells the
// stop's cause (StopCause) and then runs the stop action, once per signal.
//
// A hang-up is a stop too: the terminal or session that started the daemon is gone, and
// the daemon stops cleanly and says so, where it would otherwise die unlogged.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QuorvanDaemon/Boot.h"
#include "QuorvanDaemon/StopCause.h"

namespace quorvan::daemon::linux_live {

class SignalTrapAsio final : public SignalTrap {
 public:
  // `tell` hears each stop's cause before the stop action runs (on the trap's thread).
  explicit SignalTrapAsio(std::function<void(const StopCause&)> tell = {});
  ~SignalTrapAsio() override;
  void install(std::function<void()> onStop) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvan::daemon::linux_live
