// A meeting platform for tests that claims the windows a predicate picks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"

namespace quorvan::testing {

class ClaimingPlatform final : public engine::MeetingPlatform {
 public:
  using Claim = std::function<bool(const engine::MeetingWindowRef&)>;
  ClaimingPlatform(std::string id, Claim claim) : id_(std::move(id)), claim_(std::move(claim)) {}
  std::string id() const override { return id_; }
  std::optional<engine::PresencePolicy::CallAppRule> presenceRule() const override { return std::nullopt; }
  bool isMeetingWindow(const engine::MeetingWindowRef& window) const override { return claim_(window); }

  // Registers a claiming platform in the shared registry.
  static void add(std::string id, Claim claim) {
    engine::MeetingPlatformRegistry::shared().registerPlatform(
        std::make_shared<ClaimingPlatform>(std::move(id), std::move(claim)));
  }

 private:
  std::string id_;
  Claim claim_;
};

}  // namespace quorvan::testing
