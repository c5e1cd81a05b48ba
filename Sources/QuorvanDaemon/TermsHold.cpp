#include "QuorvanDaemon/TermsHold.h"

#include <utility>

#include "QuorvanDaemon/IdRecord.h"

namespace quorvan::daemon {

TermsHold::TermsHold(std::function<bool()> agreed) : agreed_(std::move(agreed)) { agreedNow(); }

void TermsHold::recordInto(std::shared_ptr<engine::HoldTimeline> timeline, std::optional<double> since) const {
  // Asked before the lock is taken: a receipt found back closes the hold under it.
  const bool due = !agreedNow() && (required_.load() || seen_.load());
  std::lock_guard hold(timelineLock_);
  timeline_ = std::move(timeline);
  if (!timeline_) return;
  // While the receipt is missing the hold is open from here on, not from the first ask
  // of capture's hold (a gated start asks nothing until something reads its health):
  // one left open by the daemon before stays open, with the start it had; else it
  // starts at `since`. With the receipt there, one left open is closed now.
  if (due || heldNoted_.load()) {
    heldNoted_.store(true);
    timeline_->begin(engine::ChosenHold::terms, since);
  } else {
    timeline_->end(engine::ChosenHold::terms);
  }
}

bool TermsHold::agreedNow() const {
  const bool agreed = agreed_ && agreed_();
  if (agreed) {
    seen_.store(true);
    if (heldNoted_.exchange(false)) {
      std::lock_guard hold(timelineLock_);
      if (timeline_) timeline_->end(engine::ChosenHold::terms);
    }
  }
  return agreed;
}

void TermsHold::noteHeld() const {
  if (heldNoted_.exchange(true)) return;
  std::lock_guard hold(timelineLock_);
  if (timeline_) timeline_->begin(engine::ChosenHold::terms);
}

bool TermsHold::halted() const {
  if (agreedNow()) return false;
  const bool held = required_.load() || seen_.load();
  if (held) noteHeld();
  return held;
}

bool TermsHold::holding() const { return !agreedNow() && (required_.load() || seen_.load()); }

bool TermsHold::withdrawn() const {
  const bool gone = !agreedNow() && seen_.load();
  if (gone) noteHeld();
  return gone;
}

TermsWatch::Verdict TermsWatch::tick(bool withdrawn, double now) {
  justHeld_ = false;
  if (!withdrawn) {
    since_.reset();
    return Verdict::agreed;
  }
  if (!since_) {
    since_ = now;
    justHeld_ = true;
  }
  return now - *since_ >= graceSeconds ? Verdict::stop : Verdict::held;
}

bool TermsWait::servedFrom(const std::string& idsRecord, const std::string& root) {
  return IdRecord::read(idsRecord, root) != IdRecord::Marks{};
}

}  // namespace quorvan::daemon
