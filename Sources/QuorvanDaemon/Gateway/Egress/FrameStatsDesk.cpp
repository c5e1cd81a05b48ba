#include "QuorvanDaemon/Gateway/Egress/FrameStatsDesk.h"

#include <exception>
#include <stdexcept>

namespace quorvan::daemon {

FingerprintWarm::FingerprintWarm(std::function<bool()> canAnswer, std::function<void()> call)
    : canAnswer_(std::move(canAnswer)), call_(std::move(call)) {}

void FingerprintWarm::aiInFront(engine::Instant now) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (lastWarm_ && now.seconds - lastWarm_->seconds < warmEvery) return;
    if (!canAnswer_ || !canAnswer_()) return;
    lastWarm_ = now;
  }
  if (call_) call_();
}

FrameStatsDesk::FrameStatsDesk(std::shared_ptr<FramePurges> purges, std::function<bool()> keepOn,
                               std::function<void(std::function<void()>)> run)
    : purges_(std::move(purges)), keepOn_(std::move(keepOn)), run_(std::move(run)) {}

std::vector<std::string> FrameStatsDesk::days() {
  // A listing that fails is no count at all: answered as the failure it is, never as
  // no screenshots.
  try {
    return purges_->frameDayFiles();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the screenshots could not be counted: ") + e.what());
  } catch (...) {
    throw std::runtime_error("the screenshots could not be counted");
  }
}

wire::FrameStats FrameStatsDesk::answer() {
  auto list = days();
  std::set<std::string> set(list.begin(), list.end());
  wire::FrameStats out;
  std::vector<std::string> skipped;
  for (const auto& day : list) {
    try {
      auto census = purges_->frameDayCensus(day);
      out.screenshots += census.frames;
      if (census.reel >= 1) skipped.push_back(day);
    } catch (...) {
      skipped.push_back(day);
    }
  }
  bool schedule = false;
  std::optional<std::int64_t> last;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (lastDays_ && *lastDays_ == set) out.bytes = lastBytes_;
    last = lastBytes_;
    if (!summing_) {
      summing_ = true;
      schedule = true;
    }
  }
  if (schedule) {
    auto job = [this, list] {
      std::optional<std::int64_t> total = 0;
      for (const auto& day : list) {
        try {
          if (total) *total += purges_->frameDayBytes(day);
        } catch (...) {
          // A day that cannot be measured leaves the sum unknown: never a smaller one.
          total.reset();
        }
      }
      std::lock_guard<std::mutex> hold(lock_);
      lastBytes_ = total;
      lastDays_ = std::set<std::string>(list.begin(), list.end());
      summing_ = false;
    };
    if (run_) {
      run_(job);
    } else {
      job();
    }
  }
  if (!(keepOn_ && keepOn_())) {
    out.purge = wire::PurgeProgress{static_cast<std::int64_t>(list.size()), last, skipped};
  }
  return out;
}

std::optional<std::int64_t> FrameStatsDesk::lastSum() {
  auto list = days();
  std::set<std::string> set(list.begin(), list.end());
  std::lock_guard<std::mutex> hold(lock_);
  if (lastDays_ && *lastDays_ == set) return lastBytes_;
  return std::nullopt;
}

}  // namespace quorvan::daemon
