// Turns SIGINT and SIGTERM into the daemon's stop action, through an Asio signal set
// served by a thread of its own.
#pragma once

#include <functional>
#include <memory>

#include "QuorvanDaemon/Boot.h"

namespace quorvan::daemon::linux_live {

class SignalTrapAsio final : public SignalTrap {
 public:
  SignalTrapAsio();
  ~SignalTrapAsio() override;
  void install(std::function<void()> onStop) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvan::daemon::linux_live
