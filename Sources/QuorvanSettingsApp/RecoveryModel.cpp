#include "QuorvanSettingsApp/RecoveryModel.h"

#include <utility>

#include "QuorvanFoundations/Text.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::settings {

namespace reply = wire::reply;

RecoveryModel::RecoveryModel(SettingsSeams seams, SecretClipboard clipboard)
    : door_(std::move(seams)), clipboard_(std::move(clipboard)) {}

RecoveryModel::~RecoveryModel() { life_.reset(); }

namespace {

// What a reveal refusal says of the keying, or absent when it says nothing of it.
std::optional<RecoveryModel::Keying> keyingOfRefusal(const std::string& message) {
  using Fixed = wire::StoreMessage::Fixed;
  using K = RecoveryModel::Keying;
  if (message == wire::StoreMessage(Fixed::revealHasNoKeyBecauseThisBuildHasNone).text()) return K::keylessBuild;
  if (message == wire::StoreMessage(Fixed::revealHasNoKeyOnThisMac).text()) return K::keyMissing;
  if (message.rfind(wire::StoreMessage::keyHereOpensOnlySideFilesOpening, 0) == 0) return K::keyOpensOnlySideFiles;
  if (message.rfind(wire::StoreMessage::keyHereOpensNothingOpening, 0) == 0) return K::keyOpensNothing;
  return std::nullopt;
}

}  // namespace

void RecoveryModel::changed() {
  if (changed_) changed_();
}

void RecoveryModel::reveal(std::function<void()> then) {
  door_.ask(wire::ControlRequest::RevealPhrase{}, std::weak_ptr<void>(life_),
            [this, then](const wire::GatewayResponse& r) {
              if (const auto* p = r.as<reply::Phrase>()) {
                state_ = Revealed{p->value};
                keying_ = Keying::keyed;
              } else if (const auto* f = r.as<reply::Failure>()) {
                state_ = Error{f->message};
                if (auto k = keyingOfRefusal(f->message)) keying_ = *k;
              } else {
                state_ = Error{"recovery phrase unavailable"};
              }
              changed();
              if (then) then();
            });
}

void RecoveryModel::readKeying() {
  door_.ask(wire::ControlRequest::RevealPhrase{}, std::weak_ptr<void>(life_), [this](const wire::GatewayResponse& r) {
    const Keying was = keying_;
    bool unlocked = false;
    if (r.as<reply::Phrase>()) {
      keying_ = Keying::keyed;
      // A phrase was taken and the store now opens under a key here: the restart is done.
      if (std::holds_alternative<Accepted>(restore_)) {
        restore_ = Unlocked{};
        unlocked = true;
      }
    } else if (const auto* f = r.as<reply::Failure>()) {
      if (auto k = keyingOfRefusal(f->message)) keying_ = *k;
    }
    if (keying_ != was || unlocked) changed();
  });
}

void RecoveryModel::watchUnlock(int triesLeft) {
  std::weak_ptr<int> alive = life_;
  door_.main().postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(unlockWatchEvery), [this, alive,
                                                                                                  triesLeft] {
    if (!alive.lock() || !std::holds_alternative<Accepted>(restore_)) return;
    door_.ask(wire::ControlRequest::RevealPhrase{}, std::weak_ptr<void>(life_),
              [this, triesLeft](const wire::GatewayResponse& r) {
                if (!std::holds_alternative<Accepted>(restore_)) return;
                if (r.as<reply::Phrase>()) {
                  keying_ = Keying::keyed;
                  restore_ = Unlocked{};
                  changed();
                  return;
                }
                // Until the restart, the daemon still answers for the key it held.
                if (const auto* f = r.as<reply::Failure>()) {
                  if (auto k = keyingOfRefusal(f->message); k && *k != keying_) {
                    keying_ = *k;
                    changed();
                  }
                }
                if (triesLeft > 1) {
                  watchUnlock(triesLeft - 1);
                  return;
                }
                restore_ = Refused{std::string(unlockNotBack)};
                changed();
              });
  });
}

void RecoveryModel::hide() {
  state_ = Hidden{};
  changed();
}

void RecoveryModel::revealOrHide() {
  if (std::holds_alternative<Revealed>(state_)) {
    hide();
  } else {
    reveal();
  }
}

std::string RecoveryModel::clipboardText(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

void RecoveryModel::copy() {
  const auto* shown = std::get_if<Revealed>(&state_);
  if (!shown || !clipboard_.putSecret) return;
  const std::string text = clipboardText(shown->words);
  clipboard_.putSecret(text);
  // Take it off again unless the user has copied something else meanwhile. The
  // clipboard outlives this window, so the timer does not wait on the model.
  auto clipboard = clipboard_;
  door_.main().postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(clipboardLife), [clipboard, text] {
    if (clipboard.text && clipboard.clear && clipboard.text() == text) clipboard.clear();
  });
}

std::vector<std::string> RecoveryModel::words(const std::string& typed) {
  // A pasted phrase can hold no-break or ideographic spaces: after compatibility
  // composition every Unicode space separates two words.
  const std::string normalised = text::nfkc(typed);
  std::vector<std::string> out;
  for (auto w : text::words(normalised)) out.push_back(text::lower(w));
  return out;
}

void RecoveryModel::adopt(const std::string& typed, std::function<void()> then) {
  restore_ = Working{};
  changed();
  door_.ask(wire::ControlRequest::EnterPhrase{words(typed)}, std::weak_ptr<void>(life_),
            [this, then](const wire::GatewayResponse& r) {
              if (const auto* t = r.as<reply::Text>()) {
                if (t->value == wire::StoreMessage(wire::StoreMessage::Fixed::phraseIsTheKeyHere).text()) {
                  restore_ = Confirmed{t->value};
                  keying_ = Keying::keyed;
                } else {
                  restore_ = Accepted{t->value};
                }
              } else if (r.as<reply::Ok>()) {
                restore_ = Accepted{std::nullopt};
              } else if (const auto* f = r.as<reply::Failure>()) {
                restore_ = Refused{f->message};
                if (f->message ==
                    wire::StoreMessage(wire::StoreMessage::Fixed::enterHasNothingToUnlockOnThisBuild).text())
                  keying_ = Keying::keylessBuild;
              } else {
                restore_ = Refused{"the phrase could not be delivered to Quorvan"};
              }
              if (std::holds_alternative<Accepted>(restore_)) watchUnlock(unlockWatchTries);
              changed();
              if (then) then();
            });
}

RecoveryModel::Heading RecoveryModel::heading(Keying keying) {
  switch (keying) {
    case Keying::keylessBuild:
      return {"This Quorvan keeps your memory without a key",
              "This build does not lock the memory on this computer's disk, so it has no recovery phrase."};
    case Keying::keyMissing:
      return {"Your memory is locked",
              "This computer holds no key for the memory on its disk. Your recovery phrase unlocks it: enter it below."};
    case Keying::keyOpensNothing:
      return {"Your memory is locked",
              "The key on this computer opens none of the memory on its disk: it was locked with another key, perhaps "
              "on another computer. That key's recovery phrase unlocks it: enter it below."};
    case Keying::keyOpensOnlySideFiles:
      // Locked either way: a store restored from another computer (beside side files this
      // computer's key made since) reads like a damaged one, and the words say both.
      return {"Your memory is locked",
              "data.db, the file your moments, settings and rules live in, does not open with the key on this "
              "computer, though that key opens the files beside it. " +
                  std::string(wire::StoreMessage::dataFileLooksDamaged)};
    case Keying::unknown:
    case Keying::keyed: break;
  }
  return {"Your memory is encrypted",
          "Quorvan locks the memory on this computer's disk, and your recovery phrase is the twelve-word form of that "
          "key."};
}

}  // namespace quorvan::settings
