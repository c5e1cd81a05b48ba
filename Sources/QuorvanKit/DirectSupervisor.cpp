#include "QuorvanKit/DirectSupervisor.h"

#include "QuorvanKit/ServiceManager.h"

namespace quorvan::kit {

RestartPolicy::RestartPolicy(int burst, std::chrono::seconds interval) : burst_(burst), interval_(interval) {}

RestartPolicy::Decision RestartPolicy::onExit(const ChildExit& exit, Clock::time_point now) {
  if (!exit.signal && exit.status) {
    if (*exit.status == 0) return Decision::finished;
    for (int s : AgentUnit::preventRestartStatuses)
      if (*exit.status == s) return Decision::notRestarted;
  }
  while (!failures_.empty() && now - failures_.front() >= interval_) failures_.pop_front();
  failures_.push_back(now);
  return static_cast<int>(failures_.size()) >= burst_ ? Decision::givenUp : Decision::restart;
}

DirectSupervisor::DirectSupervisor(std::vector<std::string> argv, std::shared_ptr<ChildLauncher> launcher,
                                   std::function<RestartPolicy::Clock::time_point()> now, RestartPolicy policy)
    : argv_(std::move(argv)), launcher_(std::move(launcher)), now_(std::move(now)), policy_(policy) {}

DirectSupervisor::Outcome DirectSupervisor::run() {
  Outcome outcome;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (stopping_) {
        outcome.stopped = true;
        return outcome;
      }
    }
    if (!launcher_->start(argv_)) {
      outcome.launchFailed = true;
      outcome.decision = RestartPolicy::Decision::givenUp;
      return outcome;
    }
    ++outcome.starts;
    {
      // A stop() that came while the child was starting found nothing to stop.
      std::lock_guard<std::mutex> g(lock_);
      if (stopping_) launcher_->terminate();
    }
    ChildExit exit = launcher_->wait();
    outcome.lastExit = exit;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (stopping_) {
        outcome.stopped = true;
        return outcome;
      }
    }
    outcome.decision = policy_.onExit(exit, now_());
    if (outcome.decision != RestartPolicy::Decision::restart) return outcome;
  }
}

void DirectSupervisor::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  launcher_->terminate();
}

}  // namespace quorvan::kit
