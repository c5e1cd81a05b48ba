// PrimeGate: lets background naming step aside while an agent's prime is answered.
// The primed read enters and leaves it; the gated title models wait (3 s at most,
// checking every 10 ms) for the primes in flight to reach zero before they ask the
// model server. The wait only delays: at the cap the request goes ahead.
// Thread-safe: one lock guards the count; the wait sleeps on the caller's thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "QuorvanEngine/Distil/TitleModels.h"

namespace quorvan::daemon {

class PrimeGate {
 public:
  void enter();
  // Never takes the count below zero.
  void leave();
  int activeCount() const;
  // Blocks while primes are in flight, for at most `cap` seconds, checking every `nap`.
  void yieldToPrime(double cap, double nap) const;

  static constexpr double titleCap = 3;
  static constexpr double titleNap = 0.01;

 private:
  mutable std::mutex lock_;  // guards active_
  int active_ = 0;
};

class PrimeGatedChapterTitleModel final : public engine::ChapterTitleModel {
 public:
  PrimeGatedChapterTitleModel(std::shared_ptr<const engine::ChapterTitleModel> inner, std::shared_ptr<PrimeGate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  std::optional<std::string> title(const std::vector<std::string>& from) const override;

 private:
  std::shared_ptr<const engine::ChapterTitleModel> inner_;
  std::shared_ptr<PrimeGate> gate_;
};

class PrimeGatedMomentTitleModel final : public engine::MomentTitleModel {
 public:
  PrimeGatedMomentTitleModel(std::shared_ptr<const engine::MomentTitleModel> inner, std::shared_ptr<PrimeGate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  engine::MomentTitleReply title(const std::string& app, const std::string& windowTitle, const std::string& ocr,
                                 const std::optional<std::string>& feedback) const override;
  engine::AppSubjectVerdict appSubject(const std::string& app, const std::string& ocr) const override;

 private:
  std::shared_ptr<const engine::MomentTitleModel> inner_;
  std::shared_ptr<PrimeGate> gate_;
};

class PrimeGatedMeetingTitleModel final : public engine::MeetingTitleModel {
 public:
  PrimeGatedMeetingTitleModel(std::shared_ptr<const engine::MeetingTitleModel> inner, std::shared_ptr<PrimeGate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  engine::MeetingTitleReply title(const std::string& app, const std::string& transcript) const override;

 private:
  std::shared_ptr<const engine::MeetingTitleModel> inner_;
  std::shared_ptr<PrimeGate> gate_;
};

}  // namespace quorvan::daemon
