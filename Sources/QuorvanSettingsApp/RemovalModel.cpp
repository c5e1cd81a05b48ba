#include "QuorvanSettingsApp/RemovalModel.h"

#include <utility>

namespace quorvan::settings {

RemovalModel::RemovalModel(Effects effects, std::shared_ptr<kit::MainQueue> main,
                           std::shared_ptr<kit::BlockingWork> work)
    : effects_(std::move(effects)), main_(std::move(main)), work_(std::move(work)) {}

RemovalModel::~RemovalModel() = default;

void RemovalModel::changed() {
  if (changed_) changed_();
}

void RemovalModel::ask() {
  if (phase_ != Phase::idle && phase_ != Phase::done) return;
  phase_ = Phase::reading;
  report_.reset();
  changed();
  std::weak_ptr<int> alive = life_;
  work_->run([this, alive, plan = effects_.plan, main = main_] {
    auto read = plan ? plan() : removal::Plan{};
    main->post([this, alive, read = std::move(read)]() mutable {
      if (alive.expired() || phase_ != Phase::reading) return;
      plan_ = std::move(read);
      phase_ = Phase::asking;
      changed();
    });
  });
}

void RemovalModel::keep() {
  if (phase_ != Phase::asking) return;
  phase_ = Phase::idle;
  changed();
}

void RemovalModel::remove(bool withMemory, bool withOthers) {
  if (phase_ != Phase::asking) return;
  phase_ = Phase::removing;
  withMemory_ = withMemory;
  if (effects_.holdApp) effects_.holdApp();
  changed();
  std::weak_ptr<int> alive = life_;
  work_->run([this, alive, withMemory, withOthers, carryOut = effects_.carryOut, main = main_] {
    auto done = carryOut ? carryOut(withMemory, withOthers) : removal::Report{};
    main->post([this, alive, done = std::move(done)]() mutable {
      if (alive.expired()) return;
      report_ = std::move(done);
      phase_ = Phase::done;
      changed();
    });
  });
}

}  // namespace quorvan::settings
