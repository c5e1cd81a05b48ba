#include "QuorvanDaemon/Gateway/Models/PrimeGate.h"

#include <thread>

namespace quorvan::daemon {

void PrimeGate::enter() {
  std::lock_guard<std::mutex> hold(lock_);
  ++active_;
}

void PrimeGate::leave() {
  std::lock_guard<std::mutex> hold(lock_);
  if (active_ > 0) --active_;
}

int PrimeGate::activeCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return active_;
}

void PrimeGate::yieldToPrime(double cap, double nap) const {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cap));
  auto pause = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(nap > 0 ? nap : 0));
  while (activeCount() >= 1 && Clock::now() < deadline) std::this_thread::sleep_for(pause);
}

std::optional<std::string> PrimeGatedChapterTitleModel::title(const std::vector<std::string>& from) const {
  gate_->yieldToPrime(PrimeGate::titleCap, PrimeGate::titleNap);
  return inner_->title(from);
}

engine::MomentTitleReply PrimeGatedMomentTitleModel::title(const std::string& app, const std::string& windowTitle,
                                                           const std::string& ocr,
                                                           const std::optional<std::string>& feedback) const {
  gate_->yieldToPrime(PrimeGate::titleCap, PrimeGate::titleNap);
  return inner_->title(app, windowTitle, ocr, feedback);
}

engine::AppSubjectVerdict PrimeGatedMomentTitleModel::appSubject(const std::string& app, const std::string& ocr) const {
  gate_->yieldToPrime(PrimeGate::titleCap, PrimeGate::titleNap);
  return inner_->appSubject(app, ocr);
}

engine::MeetingTitleReply PrimeGatedMeetingTitleModel::title(const std::string& app,
                                                             const std::string& transcript) const {
  gate_->yieldToPrime(PrimeGate::titleCap, PrimeGate::titleNap);
  return inner_->title(app, transcript);
}

}  // namespace quorvan::daemon
