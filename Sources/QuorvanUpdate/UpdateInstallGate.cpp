#include "QuorvanUpdate/UpdateInstallGate.h"

namespace quorvan::update {

UpdateInstallGate::UpdateInstallGate(Seams seams)
    : seams_(std::move(seams)), self_(std::make_shared<UpdateInstallGate*>(this)) {}

UpdateInstallGate::~UpdateInstallGate() { *self_ = nullptr; }

void UpdateInstallGate::say(const std::string& line, bool alsoNote) {
  if (seams_.write) seams_.write(line);
  if (alsoNote && seams_.note) seams_.note(line);
}

void UpdateInstallGate::hold(Block block, const std::string& version) {
  handler_ = std::move(block);
  installing_ = false;
  if (!holdingSince_) holdingSince_ = seams_.main->now();
  const bool first = announcedStagedVersion_ != version;
  announcedStagedVersion_ = version;
  say("update " + version + " is staged — checking whether it is safe to swap", first);
  rearm();
  poll();
}

void UpdateInstallGate::rearm() {
  if (timerArmed_ || !handler_) return;
  timerArmed_ = true;
  scheduleTick(self_, ++timerRun_, seams_.main);
}

// Each tick posts the next one afresh, and a waiting tick holds its queue only weakly: a
// tick that held itself, or the queue that holds it, would never be freed.
void UpdateInstallGate::scheduleTick(std::weak_ptr<UpdateInstallGate*> weak, std::uint64_t run,
                                     const std::shared_ptr<kit::MainQueue>& main) {
  std::weak_ptr<kit::MainQueue> queue = main;
  main->postAfter(UpdateCadence::guardPollEvery, [weak = std::move(weak), run, queue] {
    auto self = weak.lock();
    if (!self || !*self || (*self)->timerRun_ != run) return;
    (*self)->poll();
    auto alive = queue.lock();
    if (alive && (*self)->timerRun_ == run) scheduleTick(weak, run, alive);
  });
}

void UpdateInstallGate::readMeeting(std::function<void(MeetingReading, bool)> then) {
  auto meeting = seams_.meeting;
  std::weak_ptr<UpdateInstallGate*> weak = self_;
  BoundedDoorCall::run<MeetingReading>(
      seams_.main, *seams_.work, seams_.deadlines.silence, MeetingReading::clear,
      [meeting] { return meeting->meetingReading(); },
      [weak, then = std::move(then)](MeetingReading reading, bool answered) {
        auto self = weak.lock();
        if (!self || !*self) return;
        then(reading, answered);
      });
}

void UpdateInstallGate::poll() {
  if (installing_ || polling_ || !handler_) return;
  polling_ = true;
  readMeeting([this](MeetingReading reading, bool answered) {
    if (!handler_) {
      polling_ = false;
      return;
    }
    if (installNowAsked_) {
      installNowAsked_ = false;
      swapNow(!answered);
      polling_ = false;
      return;
    }
    silentPolls_ = answered ? 0 : silentPolls_ + 1;
    const auto now = seams_.main->now();
    std::optional<std::chrono::nanoseconds> heldFor;
    if (holdingSince_) heldFor = now - *holdingSince_;
    const auto term = DeferralTermination::decide(answered, silentPolls_, heldFor, UpdateCadence::maxDeferral,
                                                  UpdateCadence::silentPollsBeforeHealing);
    if (std::holds_alternative<DeferralTermination::GiveUp>(term)) {
      say("this update has been held for 30 minutes — swapping anyway. Being stuck un-updated is worse than a swap at "
          "a bad moment.",
          true);
      deferral_ = {};
      deferralAnnouncedAt_.reset();
      installing_ = true;
      stopTimer();
      swap(!answered, true);
      polling_ = false;
      return;
    }
    if (std::holds_alternative<DeferralTermination::HoldForSilence>(term)) {
      say("the daemon is not answering — holding the swap (silent poll " + std::to_string(silentPolls_) +
              " of 4; it installs anyway after that)",
          silentPolls_ == 1);
      row(UpdateMenuLine::Event::GateDoorSilent{});
      rearm();
      polling_ = false;
      return;
    }
    const auto decision = MeetingGuard::decide(reading, deferral_, now.time_since_epoch());
    deferral_ = decision.deferral;
    if (std::holds_alternative<MeetingGuard::Install>(decision.verdict)) {
      deferralAnnouncedAt_.reset();
      installing_ = true;
      stopTimer();
      swap(!answered, false);
      polling_ = false;
      return;
    }
    const auto seconds = std::get<MeetingGuard::Wait>(decision.verdict).seconds;
    const std::string line = std::string("update swap deferred — ") +
                             (reading == MeetingReading::live ? "a call is live" : "a call just ended") + " (" +
                             std::to_string(seconds) + "s to go)";
    const bool remind = !deferralAnnouncedAt_ || now - *deferralAnnouncedAt_ >= UpdateCadence::deferralReminder;
    if (remind) deferralAnnouncedAt_ = now;
    say(line, remind);
    row(UpdateMenuLine::Event::GateWaiting{announcedStagedVersion_.value_or("")});
    polling_ = false;
  });
}

void UpdateInstallGate::swapNow(bool doorSilent) {
  say("install now: chosen from the menu — swapping without waiting for the call", true);
  deferral_ = {};
  deferralAnnouncedAt_.reset();
  installing_ = true;
  stopTimer();
  swap(doorSilent, true);
}

void UpdateInstallGate::swap(bool doorSilent, bool unconditional) {
  if (!handler_) {
    installing_ = false;
    return;
  }
  // A last fresh reading just before the swap; taken in every case.
  readMeeting([this, doorSilent, unconditional](MeetingReading reading, bool answered) {
    if (!handler_) {
      installing_ = false;
      return;
    }
    bool ok = false;
    if (unconditional || installNowAsked_) {
      installNowAsked_ = false;
      ok = true;
    } else if (answered || doorSilent) {
      const auto decision = MeetingGuard::decide(reading, deferral_, seams_.main->now().time_since_epoch());
      deferral_ = decision.deferral;
      ok = std::holds_alternative<MeetingGuard::Install>(decision.verdict);
      if (!ok) say("a call started while the swap was being prepared — holding the swap", true);
    } else {
      say("the daemon stopped answering while the swap was being prepared — holding the swap", true);
    }
    if (ok) {
      auto block = std::move(handler_);
      handler_ = nullptr;
      // The hold is over: the next update's 30 minutes start with its own first block.
      holdingSince_.reset();
      silentPolls_ = 0;
      // Appended to one string rather than added up: g++ 12 at -O2 warns falsely that
      // moving the sum's temporary copies past its short buffer (-Warray-bounds).
      std::string proceeding = "swap proceeding — handing the bundle to ";
      proceeding += swapperName;
      proceeding += " now";
      say(proceeding, true);
      row(UpdateMenuLine::Event::HandedToUpdater{});
      block();
      installing_ = false;
      return;
    }
    installing_ = false;
    row(UpdateMenuLine::Event::GateWaiting{announcedStagedVersion_.value_or("")});
    rearm();
  });
}

bool UpdateInstallGate::installNow() {
  if (!handler_) return false;
  if (!polling_ && !installing_) {
    swapNow(false);
    return true;
  }
  installNowAsked_ = true;
  return true;
}

void UpdateInstallGate::drop() {
  if (!handler_) return;
  handler_ = nullptr;
  installNowAsked_ = false;
  stopTimer();
  say("the updater was rebuilt — its held install block is dead; the next check hands a live one back", true);
}

}  // namespace quorvan::update
