#include "QuorvanUpdate/MeetingGuard.h"

namespace quorvan::update {

std::string_view MeetingReadings::rawValue(MeetingReading r) { return r == MeetingReading::live ? "live" : "clear"; }

std::optional<MeetingReading> MeetingReadings::fromRaw(std::string_view raw) {
  if (raw == "live") return MeetingReading::live;
  if (raw == "clear") return MeetingReading::clear;
  return std::nullopt;
}

MeetingGuard::Decision MeetingGuard::decide(MeetingReading reading, const MeetingDeferral& deferral,
                                            ContinuousInstant now) {
  if (reading == MeetingReading::live) {
    // However long the call has run, its end starts the whole grace again.
    return {Wait{static_cast<std::int64_t>(graceSeconds)}, MeetingDeferral{true, std::nullopt}};
  }
  if (!deferral.sawLive) return {Install{}, MeetingDeferral{}};
  const ContinuousInstant cleared = deferral.clearedAt.value_or(now);
  const auto elapsed = now - cleared;
  if (elapsed < grace) {
    const auto left = std::chrono::nanoseconds(grace) - elapsed;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
    if (std::chrono::nanoseconds(std::chrono::seconds(seconds)) < left) ++seconds;
    return {Wait{seconds}, MeetingDeferral{true, cleared}};
  }
  return {Install{}, MeetingDeferral{}};
}

DeferralTermination::Verdict DeferralTermination::decide(bool doorAnswered, std::int64_t silentPolls,
                                                         std::optional<std::chrono::nanoseconds> heldFor,
                                                         std::chrono::nanoseconds cap,
                                                         std::int64_t silentPollsBeforeHealing) {
  // The cap comes first: a silent daemon never delays giving up.
  if (heldFor && *heldFor >= cap) return GiveUp{*heldFor};
  if (doorAnswered || silentPolls >= silentPollsBeforeHealing) return Proceed{};
  return HoldForSilence{silentPolls, silentPollsBeforeHealing};
}

MeetingReading LiveMeetingReporter::reading(const wire::GatewayResponse& reply) {
  if (auto flag = reply.as<wire::reply::Flag>()) return flag->value ? MeetingReading::live : MeetingReading::clear;
  return MeetingReading::clear;
}

MeetingReading LiveMeetingReporter::meetingReading() {
  return reading(client_->send(wire::ReadRequest::MeetingLive{}));
}

void MockMeetingReporter::set(MeetingReading reading) {
  std::lock_guard<std::mutex> g(lock_);
  reading_ = reading;
}

void MockMeetingReporter::setUnreachable() {
  std::lock_guard<std::mutex> g(lock_);
  reachable_ = false;
}

std::int64_t MockMeetingReporter::timesAsked() const {
  std::lock_guard<std::mutex> g(lock_);
  return asked_;
}

MeetingReading MockMeetingReporter::meetingReading() {
  std::lock_guard<std::mutex> g(lock_);
  ++asked_;
  return reachable_ ? reading_ : MeetingReading::clear;
}

bool MigrationHold::running() const {
  std::lock_guard<std::mutex> g(lock_);
  return running_;
}

void MigrationHold::setRunning(bool running) {
  std::lock_guard<std::mutex> g(lock_);
  running_ = running;
}

MeetingReading MigrationHold::meetingReading() {
  if (running()) return MeetingReading::live;
  return live_->meetingReading();
}

}  // namespace quorvan::update
