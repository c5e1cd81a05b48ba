// FingerprintWarm: warms the embedding model when an agent's window comes to the front,
// at most once every 240 s. FrameStatsDesk: answers the screenshot statistics without
// ever summing file sizes on the request path; the sum runs on a job and the answer
// reports it once the set of day files is the one it covered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Distil/FramePurgeChore.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon {

class FingerprintWarm final {
 public:
  static constexpr double warmEvery = 240;
  FingerprintWarm(std::function<bool()> canAnswer, std::function<void()> call);
  void aiInFront(engine::Instant now);

 private:
  std::function<bool()> canAnswer_;
  std::function<void()> call_;
  std::mutex lock_;  // guards lastWarm_; canAnswer is asked under it
  std::optional<engine::Instant> lastWarm_;
};

// The store's per-day screenshot files, as the frame purge chore sees them.
using engine::FramePurges;

class FrameStatsDesk final {
 public:
  FrameStatsDesk(std::shared_ptr<FramePurges> purges, std::function<bool()> keepOn,
                 std::function<void(std::function<void()>)> run);
  wire::FrameStats answer();
  std::optional<std::int64_t> lastSum();

 private:
  std::vector<std::string> days();
  std::shared_ptr<FramePurges> purges_;
  std::function<bool()> keepOn_;
  std::function<void(std::function<void()>)> run_;
  std::mutex lock_;  // guards the three fields below
  std::optional<std::int64_t> lastBytes_;
  std::optional<std::set<std::string>> lastDays_;
  bool summing_ = false;
};

}  // namespace quorvan::daemon
