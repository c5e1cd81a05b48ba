#include "QuorvanDaemon/TermsHold.h"

#include <utility>

namespace quorvan::daemon {

TermsHold::TermsHold(std::function<bool()> agreed) : agreed_(std::move(agreed)) { agreedNow(); }

bool TermsHold::agreedNow() const {
  const bool agreed = agreed_ && agreed_();
  if (agreed) seen_.store(true);
  return agreed;
}

bool TermsHold::halted() const {
  if (agreedNow()) return false;
  const bool held = required_.load() || seen_.load();
  if (held) heldAsks_.fetch_add(1);
  return held;
}

bool TermsHold::holding() const { return !agreedNow() && (required_.load() || seen_.load()); }

bool TermsHold::withdrawn() const {
  const bool gone = !agreedNow() && seen_.load();
  if (gone) heldAsks_.fetch_add(1);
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

}  // namespace quorvan::daemon
