// TermsHold: capture held once the user's agreement to the terms is gone. The receipt
// is looked at on every ask (one stat): while the store asks for the terms, or once the
// receipt was seen in this daemon's life, a receipt that is not there holds the capture
// beat, the transcript lanes and meeting audio, as a pause does, from that very ask. A
// store from before the terms were asked for, whose receipt was never seen, records as
// it did. Its edges go into the holds timeline (recordInto), by which the transcript
// lanes judge the agents' lines.
//
// TermsWatch: what the daemon does about a receipt taken away under it (Cancel install
// removes it, whatever else has ended by then). Capture is held at once; the daemon stops
// once the receipt has stayed away for `graceSeconds`, which leaves the menu's own
// shutdown, which names the Cancel install, the time to come first.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanEngine/Capture/HaltSignal.h"
#include "QuorvanEngine/Capture/HoldTimeline.h"

namespace quorvan::daemon {

class TermsHold final : public engine::HaltSignal {
 public:
  explicit TermsHold(std::function<bool()> agreed);
  // The store asks for the terms (made, or opened, by a build that asks for them): a
  // receipt never seen holds capture too. Called by the boot.
  void require() { required_.store(true); }
  bool halted() const override;
  // The receipt was there in this daemon's life and is gone now.
  bool withdrawn() const;
  // What halted() says, without counting an ask: the doors ask it at every read, to
  // serve nothing of the store while it holds.
  bool holding() const;
  // Where the hold's edges are kept: the first ask that finds the receipt gone opens a
  // terms hold in `timeline`, the first that finds it back closes it (the watch asks as
  // soon as the disk says it went or came, and every second while it stays away). Given
  // while the hold is due (require()d or seen, and the receipt missing), the hold opens
  // at once, at `since` (none: now), or stays open as the daemon before left it: what
  // is written before any ask is held too, failing closed.
  void recordInto(std::shared_ptr<engine::HoldTimeline> timeline, std::optional<double> since = std::nullopt) const;

 private:
  bool agreedNow() const;  // notes a receipt seen, and its coming back
  void noteHeld() const;

  std::function<bool()> agreed_;
  mutable std::atomic<bool> seen_{false};
  mutable std::atomic<bool> heldNoted_{false};  // a terms hold is open in the timeline
  mutable std::mutex timelineLock_;
  mutable std::shared_ptr<engine::HoldTimeline> timeline_;  // under timelineLock_
  std::atomic<bool> required_{false};
};

class TermsWatch {
 public:
  static constexpr double checkSeconds = 1.0;
  static constexpr double graceSeconds = 5.0;
  enum class Verdict { agreed, held, stop };
  // One check: `withdrawn` as TermsHold says it, `now` in seconds. `held` from the first
  // check that finds the receipt gone; `stop` once it has been gone for graceSeconds
  // without a check finding it back.
  Verdict tick(bool withdrawn, double now);
  // Whether the last check was the first to find it gone (said once in the log).
  bool justHeld() const { return justHeld_; }

 private:
  std::optional<double> since_;
  bool justHeld_ = false;
};

// TermsWait: a fresh home whose terms are not agreed makes nothing of the user's memory,
// no store and no key, until the receipt is there; the daemon waits for it before its
// boot. Fresh: no store of any kind in the data folder, and none served from it before
// (a folder lost or emptied under an earlier store is that store's own story, told by
// the store made in its place). A store already there (kept by a removal, or from an
// earlier setup) opens as it is, and its doors hold what it serves.
struct TermsWait {
  // How often the receipt is looked for where its folder cannot be watched (a watch is
  // woken by the receipt's making, and looks on a slow backstop besides).
  static constexpr int lookMilliseconds = 250;
  static constexpr std::string_view waitingLine =
      "WAITING \u00b7 the terms are not agreed yet: no store is made and no key is taken from the keyring until "
      "they are (setup unfinished)";
  // `folderEmpty` is asked only when the rest leaves the answer open (a census of the folder).
  static bool owed(bool agreed, bool quitSet, bool servedBefore, const std::function<bool()>& folderEmpty) {
    return !agreed && !quitSet && !servedBefore && folderEmpty();
  }
  // Whether a store was served from `root` before, by the record of the ids its stores
  // handed out. The record is shared by every data folder of this user (another copy of
  // Quorvan, a folder used earlier), so only its word for this folder counts: a record
  // naming other folders alone leaves this one fresh.
  static bool servedFrom(const std::string& idsRecord, const std::string& root);
};

}  // namespace quorvan::daemon
