#include "Platforms/Linux/DaemonLinux/SignalTrapAsio.h"

#include <asio.hpp>
#include <csignal>
#include <thread>

namespace quorvan::daemon::linux_live {

struct SignalTrapAsio::State {
  asio::io_context io;
  asio::signal_set signals{io};
  std::function<void()> onStop;
  std::thread thread;

  void wait() {
    signals.async_wait([this](const asio::error_code& ec, int) {
      if (ec) return;
      if (onStop) onStop();
      wait();
    });
  }
};

SignalTrapAsio::SignalTrapAsio() : state_(std::make_unique<State>()) {}

SignalTrapAsio::~SignalTrapAsio() {
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

void SignalTrapAsio::install(std::function<void()> onStop) {
  if (state_->thread.joinable()) return;
  state_->onStop = std::move(onStop);
  state_->signals.add(SIGINT);
  state_->signals.add(SIGTERM);
  state_->wait();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

}  // namespace quorvan::daemon::linux_live
