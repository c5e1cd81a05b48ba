// ClassifierModel: the local classifier's state as the daemon reports it
// (`classifier_status`), never a fixed "Running": while the answer is awaited it is
// being checked; a daemon that does not report it, cannot be reached or names trouble
// gives an error with words; only the daemon's own "running" shows as running.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QuorvanSettingsApp/SettingsDoor.h"

namespace quorvan::settings {

struct ClassifierHealth {
  enum class Kind { loading, running, error };
  Kind kind = Kind::loading;
  std::string message;  // for an error
  bool operator==(const ClassifierHealth&) const = default;
};

class ClassifierModel {
 public:
  explicit ClassifierModel(SettingsSeams seams);
  ~ClassifierModel();
  ClassifierModel(const ClassifierModel&) = delete;
  ClassifierModel& operator=(const ClassifierModel&) = delete;

  const ClassifierHealth& health() const { return health_; }
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }
  // Asks the daemon again; the pane calls it each time it comes on screen.
  void load(std::function<void()> then = {});
  static ClassifierHealth fromReply(const wire::GatewayResponse& reply);

 private:
  SettingsDoor door_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  ClassifierHealth health_;
  std::function<void()> changed_;
};

}  // namespace quorvan::settings
