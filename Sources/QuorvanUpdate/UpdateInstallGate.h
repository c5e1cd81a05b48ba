// UpdateInstallGate: holds the block that installs a staged update until swapping is
// safe, then calls it exactly once: never while a call is live (or a store migration
// runs, through MigrationHold) nor within 120 s of a call's end; not while the daemon
// leaves the question unanswered, for up to three silent polls; at once when the user
// asks from the menu; and in any case once a hold has lasted 30 minutes. It polls every
// 15 s while it holds a block and explains each decision in one line: every line to
// the system log, selected ones also to the daemon's log through `note`.
//
// The 30 minutes count from the first block of one hold; when the hold ends (the block
// is handed over) the count ends with it, so the next update is held afresh.
//
// Lives on its MainQueue; the meeting question runs on BlockingWork, bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanKit/MainQueue.h"
#include "QuorvanUpdate/BoundedDoorCall.h"
#include "QuorvanUpdate/MeetingGuard.h"
#include "QuorvanUpdate/UpdateMenuLine.h"

namespace quorvan::update {

namespace UpdateCadence {
inline constexpr std::chrono::seconds guardPollEvery{15};
inline constexpr std::chrono::seconds maxDeferral{1800};
inline constexpr std::chrono::seconds deferralReminder{600};
inline constexpr std::int64_t silentPollsBeforeHealing = 4;
inline constexpr std::chrono::seconds daily{86400};
}  // namespace UpdateCadence

class UpdateInstallGate {
 public:
  using Block = std::function<void()>;
  struct Seams {
    std::shared_ptr<kit::MainQueue> main;
    std::shared_ptr<kit::BlockingWork> work;
    std::shared_ptr<MeetingReporting> meeting;
    // The daemon's log (selected lines) and the system log (every line).
    std::function<void(const std::string&)> note;
    std::function<void(const std::string&)> write;
    UpdateDoorDeadlines deadlines = UpdateDoorDeadlines::shipped();
  };
  static constexpr const char* swapperName = "the install-root swap";

  explicit UpdateInstallGate(Seams seams);
  ~UpdateInstallGate();
  UpdateInstallGate(const UpdateInstallGate&) = delete;
  UpdateInstallGate& operator=(const UpdateInstallGate&) = delete;

  // Holds the block, announces it, arms the poll and polls once at once.
  void hold(Block block, const std::string& version);
  // False when nothing is held; otherwise swaps now (or as soon as the running poll
  // or swap has its reading).
  bool installNow();
  // The block's updater is gone: forget it.
  void drop();
  void pollNow() { poll(); }
  bool isLatched() const { return installing_; }
  bool holding() const { return static_cast<bool>(handler_); }
  void onRow(std::function<void(const UpdateMenuLine::AnyEvent&)> row) { onRow_ = std::move(row); }

 private:
  using Instant = kit::MainQueue::Clock::time_point;
  void rearm();
  static void scheduleTick(std::weak_ptr<UpdateInstallGate*> weak, std::uint64_t run,
                           const std::shared_ptr<kit::MainQueue>& main);
  void stopTimer() { ++timerRun_, timerArmed_ = false; }
  void poll();
  void readMeeting(std::function<void(MeetingReading, bool)> then);
  void swapNow(bool doorSilent);
  void swap(bool doorSilent, bool unconditional);
  void say(const std::string& line, bool alsoNote);
  void row(const UpdateMenuLine::AnyEvent& e) {
    if (onRow_) onRow_(e);
  }

  Seams seams_;
  std::shared_ptr<UpdateInstallGate*> self_;  // cleared on destruction: late answers find no gate
  MeetingDeferral deferral_;
  bool timerArmed_ = false;
  std::uint64_t timerRun_ = 0;
  Block handler_;
  bool installing_ = false;
  bool polling_ = false;
  std::int64_t silentPolls_ = 0;
  std::optional<Instant> holdingSince_;
  std::optional<std::string> announcedStagedVersion_;
  std::optional<Instant> deferralAnnouncedAt_;
  std::function<void(const UpdateMenuLine::AnyEvent&)> onRow_;
  bool installNowAsked_ = false;
};

}  // namespace quorvan::update
